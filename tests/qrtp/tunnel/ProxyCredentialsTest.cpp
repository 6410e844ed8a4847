// The proxy credentials prompt: the form it shows and how the answer is read.
#include "qrtp/tunnel/ProxyCredentials.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/ProxyAuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the prompt was last called with. The installed prompt writes here by reference, so an
// object has to live for as long as the prompt can be called.
struct Prompted {
    std::string form;
    int capacity = 0;
    std::string realm;
};

// Installs a prompt that records the form and answers with answer (empty: cancel).
void answerWith(Prompted& prompted, const std::string& answer) {
    ProxyAuthListener::getInstance()->setPrompt(
        [&prompted, answer](uint8_t* buffer, int length, int capacity, const std::string& realm) {
            // The form and the answer share one buffer, so the form has to be copied before the
            // answer is written over it.
            prompted.form.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
            prompted.capacity = capacity;
            prompted.realm = realm;
            std::copy(answer.begin(), answer.end(), buffer);
            // The length is what the caller goes by: 0 means cancelled, and the form's bytes still
            // in the buffer are then no answer.
            return static_cast<int>(answer.size());
        });
}

using namespace std::string_literals;

TEST(ProxyCredentials, FormListsTheOfferedSchemesNtlmFirst) {
    // A form starts with the number of schemes and a zero byte, then has a name and a label for
    // each, all ended by a zero. The s suffix keeps these zeros in the string. The literal is
    // split before BASIC because B and A are hex digits and would be read as part of the \x00
    // escape.
    struct Case {
        int schemes;
        const char* realm;
        std::string form;
        std::string shownRealm;
    } cases[] = {
        {3, nullptr, "\x02\x00NTLM\0Proxy NTLM\0BASIC\0Proxy BASIC\0"s, "PROXY"},
        {ProxyCredentials::kBasic, "10.0.0.1",
         "\x01\x00"s
         "BASIC\0Proxy BASIC\0"s,
         "10.0.0.1"},
        {ProxyCredentials::kNtlm, "10.0.0.1",
         "\x01\x00"s
         "NTLM\0Proxy NTLM\0"s,
         "10.0.0.1"},
    };
    for (const Case& c : cases) {
        Prompted prompted;
        answerWith(prompted, "");
        // The empty answer cancels, so the request gives false, but by then the prompt has seen
        // the form. A null realm is shown as PROXY.
        EXPECT_FALSE(requestProxyCredentials(ProxyAuthListener::getInstance(), c.schemes, c.realm));
        EXPECT_EQ(prompted.form, c.form);
        EXPECT_EQ(prompted.capacity, 512);
        EXPECT_EQ(prompted.realm, c.shownRealm);
    }
    // The listener is shared by all tests, and its prompt still refers to a Prompted that is gone
    // by now.
    ProxyAuthListener::getInstance()->setPrompt(nullptr);
}

TEST(ProxyCredentials, AnswerSetsTheNamedFieldsInAnyCase) {
    // The stored credentials belong to the class and not to an object, so they outlast a test;
    // they are cleared here and again at the end.
    QRTPTunnel::clearProxyCredentials();
    Prompted prompted;
    // The scheme comes first, then names and values in turn. Names are matched in any case, and
    // pairs with an unknown name, such as do and other, are passed over without ending the
    // reading.
    answerWith(prompted, "NTLM\0do\0login\0UserName\0frank\0PASSWORD\0pw\0Domain\0LAB\0other\0z\0"s);
    EXPECT_TRUE(requestProxyCredentials(ProxyAuthListener::getInstance(), 3, nullptr));
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "frank");

    // A cancelled prompt leaves what was stored.
    answerWith(prompted, "");
    EXPECT_FALSE(requestProxyCredentials(ProxyAuthListener::getInstance(), 1, nullptr));
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "frank");

    // An answer cut inside a pair stops at the last whole pair.
    answerWith(prompted, "BASIC\0username\0gina\0password"s);
    // The name password has no value behind it, yet the request succeeds with the username read
    // before it.
    EXPECT_TRUE(requestProxyCredentials(ProxyAuthListener::getInstance(), 1, nullptr));
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "gina");
    ProxyAuthListener::getInstance()->setPrompt(nullptr);
    QRTPTunnel::clearProxyCredentials();
    EXPECT_EQ(QRTPTunnel::getProxyUsername(), "");
}

TEST(ProxyCredentials, ProxyAuthListenerAnswersNothingElse) {
    ProxyAuthListener* listener = ProxyAuthListener::getInstance();
    uint8_t buffer[16] = {};
    std::string accessPoint = "ap";
    EXPECT_EQ(listener->onAuthChallenge(buffer, 0, sizeof(buffer), accessPoint), 0);
    std::vector<SSOField> fields(1);
    EXPECT_FALSE(listener->onSSORequest("t", fields, "ap"));
    // This rests on the tests above having taken their prompt out again; one left behind would be
    // called here.
    EXPECT_EQ(listener->onAuthRequest(buffer, 2, sizeof(buffer), "ap"), 0); // no prompt installed
}

TEST(ProxyCredentials, ClearedAndReplacedFieldsAreEmptyAfterwards) {
    ProxyCredentials credentials;
    credentials.scheme = ProxyCredentials::kNtlm;
    credentials.setUsername("u");
    credentials.setPassword("a fairly long password that needs its own allocation");
    // The long value has an allocation of its own and the new one is much shorter, so the field
    // has to give exactly the new text with nothing left of the old.
    credentials.setPassword("short");
    EXPECT_EQ(credentials.getPassword(), "short");
    credentials.clearUsername();
    EXPECT_EQ(credentials.getUsername(), "");
    // Clearing one field leaves the other as it was.
    EXPECT_EQ(credentials.getPassword(), "short");
    credentials.clear();
    EXPECT_EQ(credentials.getPassword(), "");
    // A full clear also puts the scheme back to basic, not just the texts to empty.
    EXPECT_EQ(credentials.scheme, ProxyCredentials::kBasic);
}

} // namespace
