// test-label: net
// Registering the computer's name for the address an Access Point assigned: where the DNS suffix
// comes from, when nothing is registered, and that a refused registration stays quiet.
#include "base/system/RegistryUtilities.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/servers/ScriptedDnsServer.h"
#include "platform/net/SocketBind.h"
#include "session/support/SessionServicesFixture.h"

#include <optional>

namespace {

using dnsserver::ScriptedDnsServer;
using servicestest::SessionServicesFixture;

// Runs registerLocalHostName against a scripted DNS server and compares the name it asks about
// with the computer name joined to the expected suffix. Each test first writes its registry
// values, then puts the server's port into dnsPort and builds the client with makeClient, so all
// of it is in place before the call under test. The server keeps the requests it received,
// registrationsMade counts the registrations, and ProxyClientTestAccess shows the one the client
// holds.
const uint32_t kAssigned = platform::addressToNetwork(0x0A090007);
constexpr uint16_t kRefused = 5;

// Answers every question with the zone's SOA and every update with updateRcode.
ScriptedDnsServer::Script zoneServer(uint16_t updateRcode) {
    // The opcode sits in bits 11 to 14 of the DNS flags, hence the mask 0x7800; an update is
    // opcode 5, and 5 << 11 is 0x2800.
    return [updateRcode](const DnsMessage& request, ScriptedDnsServer& server) {
        const bool update = (request.header()->flags & 0x7800) == 0x2800;
        auto answer = dnsserver::answerTo(request, update ? updateRcode : 0);
        // A question gets the same corp.test SOA whatever name it asks for, so the cases with
        // other suffixes can share this script.
        if (!update)
            answer->addAuthority(dnsserver::soaRecord("corp.test"));
        server.reply(*answer);
    };
}

// A source set to nullopt is not written at all, while "" is written as an empty value; the cases
// expect different outcomes from the two.
struct SuffixCase {
    const char* name;
    std::optional<std::string> user;   // HKCU DNSSUFFIX
    std::optional<std::string> policy; // HKLM NV PRIMARYDNSSUFFIX
    std::optional<std::string> domain; // HKLM NV DOMAIN
    std::string computer;
    std::string registered; // the name asked for; "" when nothing is registered
};

const std::string kLong(300, 'x');

// The order of precedence is user, policy, domain: an absent value passes the search on, an empty
// one ends it with nothing registered.
const SuffixCase kSuffixCases[] = {
    {"UserSuffixFirst", "user.test", "policy.test", "domain.test", "pc1", "pc1.user.test"},
    {"EmptyUserSuffixStopsTheSearch", "", "policy.test", "domain.test", "pc1", ""},
    {"PolicyBeforeDomain", std::nullopt, "policy.test", "domain.test", "pc1", "pc1.policy.test"},
    {"EmptyPolicyStopsTheSearch", std::nullopt, "", "domain.test", "pc1", ""},
    {"DomainLast", std::nullopt, std::nullopt, "domain.test", "pc1", "pc1.domain.test"},
    {"UnreadableLongValueIsPassedOver", kLong, std::nullopt, "domain.test", "pc1", "pc1.domain.test"},
    {"NoSuffix", std::nullopt, std::nullopt, std::nullopt, "pc1", ""},
    {"NoComputerName", "user.test", std::nullopt, std::nullopt, "", ""},
};

void write(platform::HKEY root, const char* key, const char* value, const std::optional<std::string>& text) {
    if (!text)
        return;
    // The length counts the terminating NUL, so "user.test" is written as 10 characters.
    ASSERT_EQ(writeRegistryString(root, key, value, text->c_str(), static_cast<int>(text->size() + 1)), 0);
}

class HostNameRegistration : public SessionServicesFixture, public testing::WithParamInterface<SuffixCase> {};

TEST_P(HostNameRegistration, UsesTheFirstReadableSuffix) {
    const SuffixCase& c = GetParam();
    write(platform::HKEY_CURRENT_USER, "SOFTWARE\\Tarnhollow\\Ambrel", "DNSSUFFIX", c.user);
    write(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\POLICIES\\MICROSOFT\\SYSTEM\\DNSCLIENT",
          "NV PRIMARYDNSSUFFIX", c.policy);
    write(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\TCPIP\\PARAMETERS", "NV DOMAIN",
          c.domain);
    ScriptedDnsServer server(zoneServer(0));
    dnsPort = server.port();
    computer = c.computer;
    makeClient();

    client->registerLocalHostName(kAssigned);

    const auto requests = server.decodedRequests();
    RegisterDns* registration = ProxyClientTestAccess::nameRegistration(*client);
    // With no name to register there must be no DNS traffic at all, not merely no update, and the
    // client must hold no registration object.
    if (c.registered.empty()) {
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(registrationsMade, 0);
        EXPECT_EQ(registration, nullptr);
        return;
    }
    // These two assertions end the test before front() could be called on an empty container.
    ASSERT_FALSE(requests.empty());
    ASSERT_FALSE(requests.front()->questions().empty());
    EXPECT_EQ(requests.front()->questions().front()->getName(), c.registered);
    ASSERT_NE(registration, nullptr);
    EXPECT_TRUE(registration->isRegistered());
}

INSTANTIATE_TEST_SUITE_P(Sources, HostNameRegistration, testing::ValuesIn(kSuffixCases),
                         [](const auto& info) { return std::string(info.param.name); });

class HostNameFailure : public SessionServicesFixture {};

TEST_F(HostNameFailure, RefusedUpdateIsSwallowedAndTheLatestRegistrationKept) {
    write(platform::HKEY_CURRENT_USER, "SOFTWARE\\Tarnhollow\\Ambrel", "DNSSUFFIX", "corp.test");
    ScriptedDnsServer server(zoneServer(kRefused));
    dnsPort = server.port();
    makeClient();

    EXPECT_NO_THROW(client->registerLocalHostName(kAssigned));
    RegisterDns* first = ProxyClientTestAccess::nameRegistration(*client);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isRegistered());

    EXPECT_NO_THROW(client->registerLocalHostName(kAssigned));
    // The second call makes a registration of its own instead of reusing the refused one, and the
    // client still holds one afterwards.
    EXPECT_EQ(registrationsMade, 2);
    ASSERT_NE(ProxyClientTestAccess::nameRegistration(*client), nullptr);
    EXPECT_FALSE(ProxyClientTestAccess::nameRegistration(*client)->isRegistered());
}

} // namespace
