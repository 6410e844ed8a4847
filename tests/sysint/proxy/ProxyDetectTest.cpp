// test-label: unit
// Proxy detection over fake settings and scripts: the script answers, the static proxy strings and
// the bypass entries as tables, the order of the methods, automatic detection over the search
// suffixes, a script stopped by its time limit, and the lookup callbacks.
#include "sysint/proxy/ProxyDetect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::ProxySettings;

// Drives the static calls of ProxyDetect with settings and scripts held in memory, so the choice
// of a proxy can be checked without the machine's own configuration. The fixture installs both
// fakes before each test and keeps shared pointers to them, so whatever a test changes in them is
// seen by the next getProxy call. Table tests push the text of each row through a helper and
// compare the proxy that comes out. The callback tests at the end use no fixture and install no
// fakes.
class FakeSettings : public platform::ProxySettingsSource {
public:
    ProxySettings settings;
    bool fails = false;
    bool query(ProxySettings& out, uint32_t& error) override {
        error = fails ? 5 : 0;
        out = settings;
        return !fails;
    }
};

class FakeScripts : public platform::ProxyScriptSource {
public:
    // Scripts by URL; a URL that is absent stands for a fetch that fails.
    std::map<std::string, std::string> scripts;
    // URLs are recorded before the lookup, so failed fetches are listed too, in the order they
    // were asked for.
    std::vector<std::string> fetched;
    bool fetch(const std::string& url, std::string& script) override {
        fetched.push_back(url);
        const auto found = scripts.find(url);
        if (found == scripts.end())
            return false;
        script = found->second;
        return true;
    }
};

const char kScriptUrl[] = "http://pac.corp.example/proxy.pac";

// The answer is pasted unescaped between single quotes, so it must not hold a quote. A backslash
// sequence reaches the script engine as an escape: the table's "\\t" becomes a tab only when the
// script runs.
std::string answering(const std::string& answer) {
    return "function FindProxyForURL(url, host) { return '" + answer + "'; }";
}

struct Decision {
    const char* given;
    bool proxied;
    // Compared only when proxied is true; the empty string in the other rows is a filler.
    const char* proxy;
};

class ProxyDetectTest : public testing::Test {
protected:
    // Long enough that a slow machine does not stop an ordinary script.
    void SetUp() override { setTimeLimit(30000); }
    // The installed services are static state and hold lambdas that capture this fixture, so they
    // must be dropped before it is destroyed.
    void TearDown() override { ProxyDetect::resetServices(); }
    // Installs a complete set of services each time. A second call in a test therefore changes
    // only the limit, as the same fakes and lambdas go in again.
    void setTimeLimit(int ms) {
        ProxyDetectServices services;
        services.settings = settings;
        services.scripts = scripts;
        // Reads the member when called, so a test may still change suffixes or resolving after
        // SetUp.
        services.searchSuffixes = [this] { return suffixes; };
        services.nameResolves = [this](const std::string& host) { return resolving.count(host) > 0; };
        services.scriptTimeLimitMs = ms;
        ProxyDetect::setServices(services);
    }
    // Each decision of getProxy for ap.example, the settings made by use from its text.
    template <size_t N>
    void expectDecisions(const Decision (&cases)[N], void (ProxyDetectTest::*use)(const std::string&)) {
        for (const Decision& c : cases) {
            (this->*use)(c.given);
            // Fresh for each row, so a proxy left by the row before cannot satisfy the comparison.
            std::string proxy;
            EXPECT_EQ(ProxyDetect::getProxy("ap.example", proxy), c.proxied) << c.given;
            if (c.proxied) {
                EXPECT_EQ(proxy, c.proxy) << c.given;
            }
        }
    }

public:
    // Public because the test bodies are subclasses: C++ does not let a subclass form
    // &ProxyDetectTest::useAnswer from a protected member of its base.
    void useAnswer(const std::string& answer) { useScript(answering(answer)); }
    void useStaticProxy(const std::string& proxy) { useStatic(proxy); }

protected:
    // Replaces all flags, so a test that wants more methods must add them after this call. The
    // static proxy string is left as it was.
    void useScript(const std::string& script) {
        settings->settings.flags = ProxySettings::kDirect | ProxySettings::kAutoProxyUrl;
        settings->settings.autoConfigUrl = kScriptUrl;
        scripts->scripts[kScriptUrl] = script;
    }
    // Replaces the flags as well, and clears the bypass list unless one is given.
    void useStatic(const std::string& proxy, const std::string& bypass = "") {
        settings->settings.flags = ProxySettings::kDirect | ProxySettings::kProxy;
        settings->settings.proxy = proxy;
        settings->settings.bypass = bypass;
    }

    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeScripts> scripts = std::make_shared<FakeScripts>();
    std::vector<std::string> suffixes = {"corp.example", "lab.example"};
    // Names that count as resolvable. It starts empty, so automatic detection finds no host unless
    // a test adds one.
    std::set<std::string> resolving;
};

TEST_F(ProxyDetectTest, ScriptAnswers) {
    // The first usable item decides. SOCKS items and a PROXY without an address are passed over,
    // so "PROXY; PROXY p5:80" gives p5:80, while a DIRECT in front ends the search and the proxy
    // behind it is not used.
    const Decision cases[] = {
        {"PROXY p1:8080; DIRECT", true, "p1:8080"},
        {"DIRECT; PROXY p1:8080", false, ""},
        {"SOCKS s:1080; PROXY p:80", true, "p:80"},
        {"  proxy   p4:81 ;DIRECT", true, "p4:81"},
        {"PROXY p1:8080;PROXY p2:8080", true, "p1:8080"},
        {"direct", false, ""},
        {"", false, ""},
        {"SOCKS s:1080", false, ""},
        {"PROXY; PROXY p5:80", true, "p5:80"},
        {"\\tPROXY p6:80\\r\\n", true, "p6:80"},
    };
    expectDecisions(cases, &ProxyDetectTest::useAnswer);
}

TEST_F(ProxyDetectTest, TheScriptIsAskedForTheHostsHttpsRoot) {
    useScript("function FindProxyForURL(url, host) { return 'PROXY ' + host + ':1;' + url; }");
    std::string proxy;
    ASSERT_TRUE(ProxyDetect::getProxyFromScript("ap.example", kScriptUrl, proxy));
    EXPECT_EQ(proxy, "ap.example:1");
    // Any other URL gets an empty answer, which means no proxy, so success here proves the exact
    // URL, with its final slash.
    useScript(
        "function FindProxyForURL(url, host) { return url == 'https://ap.example/' ? 'PROXY ok:1' : ''; }");
    EXPECT_TRUE(ProxyDetect::getProxyFromScript("ap.example", kScriptUrl, proxy));
    EXPECT_EQ(proxy, "ok:1");
}

TEST_F(ProxyDetectTest, StaticProxyStrings) {
    // Entries are separated by spaces. An https= entry wins wherever it stands, and entries for
    // http or ftp do not count. Without https= the last plain entry is taken: "p1:80 p9:90" gives
    // p9:90.
    const Decision cases[] = {
        {"p1:80 https=p2:8443", true, "p2:8443"},
        {"https=p2:8443 p1:80", true, "p2:8443"},
        {"http=p3:80", false, ""},
        {"p1:80", true, "p1:80"},
        {"p1:80 p9:90", true, "p9:90"},
        {"HTTPS=p2:8443", true, "p2:8443"},
        {"ftp=f:21  p1:80", true, "p1:80"},
        {"http=p3:80 https=p2:8443 ftp=f:21", true, "p2:8443"},
        {"", false, ""},
    };
    expectDecisions(cases, &ProxyDetectTest::useStaticProxy);
}

struct BypassCase {
    const char* bypass;
    const char* host;
    // True means that getProxy must return false for this host.
    bool bypassed;
};

TEST_F(ProxyDetectTest, BypassEntries) {
    // "<local>" covers a name without a dot, such as intranet, but not ap.corp. "*.corp" needs the
    // dot, so plain "corp" stays proxied. A star works at either end but not inside ("a*b" does
    // not match "ab"), and an entry made only of stars matches nothing.
    const BypassCase cases[] = {
        {"<local>", "intranet", true},
        {"<local>", "ap.corp", false},
        {"<LOCAL>", "intranet", true},
        {"*.corp", "ap.CORP", true},
        {"*.corp", "corp", false},
        {"10.1.*", "10.1.2.3", true},
        {"10.1.*", "10.2.1.3", false},
        {"*vpn*", "myvpn1", true},
        {"*vpn*", "myvp1", false},
        {"*", "anything", false},
        {"**", "anything", false},
        {"AP.example", "ap.example", true},
        {"ap.example", "ap.example.org", false},
        {"a*b", "ab", false},
        {"other.example <local>", "host", true},
        {"other.example *.corp", "ap.example", false},
    };
    for (const BypassCase& c : cases) {
        // A static proxy is set for every row, so only the bypass entry can turn the result to
        // false.
        useStatic("p1:80", c.bypass);
        std::string proxy;
        EXPECT_EQ(ProxyDetect::getProxy(c.host, proxy), !c.bypassed) << c.bypass << " / " << c.host;
    }
}

TEST_F(ProxyDetectTest, DetectionFindingNothingFallsToTheStaticProxy) {
    useStatic("p1:80");
    // Added after useStatic, which would otherwise overwrite it.
    settings->settings.flags |= ProxySettings::kAutoDetect;
    std::string proxy;
    ASSERT_TRUE(ProxyDetect::getProxy("ap.example", proxy));
    EXPECT_EQ(proxy, "p1:80");
    // With no wpad name resolving, detection does not even try a fetch.
    EXPECT_TRUE(scripts->fetched.empty());
}

TEST_F(ProxyDetectTest, DetectionTriesTheSearchSuffixesInOrder) {
    // Only the second suffix resolves. The single recorded fetch below shows that the first one
    // was dropped at the name check.
    resolving = {"wpad.lab.example"};
    scripts->scripts["http://wpad.lab.example/wpad.dat"] = answering("PROXY wpad-proxy:3128");
    useStatic("p1:80");
    settings->settings.flags |= ProxySettings::kAutoDetect;
    std::string proxy;
    ASSERT_TRUE(ProxyDetect::getProxy("ap.example", proxy));
    EXPECT_EQ(proxy, "wpad-proxy:3128");
    EXPECT_EQ(scripts->fetched, std::vector<std::string>{"http://wpad.lab.example/wpad.dat"});
}

TEST_F(ProxyDetectTest, MethodsAreTriedInTheirOrder) {
    resolving = {"wpad.corp.example"};
    // Detection finds a script that says DIRECT, and the configured script is still asked: a
    // DIRECT from one method does not end the search.
    scripts->scripts["http://wpad.corp.example/wpad.dat"] = answering("DIRECT");
    useScript(answering("PROXY configured:1"));
    settings->settings.proxy = "static:2";
    const uint32_t all = ProxySettings::kDirect | ProxySettings::kAutoDetect | ProxySettings::kAutoProxyUrl |
                         ProxySettings::kProxy;
    // Set last, because useScript has replaced the flags.
    settings->settings.flags = all;
    std::string proxy;
    ASSERT_TRUE(ProxyDetect::getProxy("ap.example", proxy));
    EXPECT_EQ(proxy, "configured:1");

    // A configured script that cannot be fetched leaves the static proxy.
    scripts->scripts.erase(kScriptUrl);
    ASSERT_TRUE(ProxyDetect::getProxy("ap.example", proxy));
    EXPECT_EQ(proxy, "static:2");

    // A flag that is not set is not tried.
    settings->settings.flags = ProxySettings::kDirect | ProxySettings::kAutoProxyUrl;
    // The string "static:2" is still in the settings, but without kProxy it is not used.
    EXPECT_FALSE(ProxyDetect::getProxy("ap.example", proxy));

    settings->fails = true;
    EXPECT_FALSE(ProxyDetect::getProxy("ap.example", proxy));
}

TEST_F(ProxyDetectTest, AScriptThatLoopsForEverMeansDirect) {
    // Replaces the 30 seconds of SetUp, which the endless loop would otherwise use up in full.
    setTimeLimit(200);
    useScript("function FindProxyForURL(url, host) { while (true) {} }");
    std::string proxy;
    EXPECT_FALSE(ProxyDetect::getProxy("ap.example", proxy));
    // The static proxy, when there is one, is still used.
    settings->settings.flags |= ProxySettings::kProxy;
    settings->settings.proxy = "p1:80";
    EXPECT_TRUE(ProxyDetect::getProxy("ap.example", proxy));
    EXPECT_EQ(proxy, "p1:80");
}

TEST(ProxyDetectCallbacks, ResolveHostNameBuffers) {
    char buffer[64];
    unsigned long size = 8; // "10.1.2.3" without room for its NUL
    // A buffer that is too small gives 122 and writes the needed size: 8 characters and the NUL
    // make 9. The next call passes that size on and succeeds.
    EXPECT_EQ(ProxyDetect::resolveHostName("10.1.2.3", buffer, &size), 122u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(ProxyDetect::resolveHostName("10.1.2.3", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "10.1.2.3");
    size = 0;
    // A null buffer with size 0 only asks for the size: "::1" and its NUL make 4.
    EXPECT_EQ(ProxyDetect::resolveHostName("::1", nullptr, &size), 122u);
    EXPECT_EQ(size, 4u);
    size = sizeof(buffer);
    EXPECT_EQ(ProxyDetect::resolveHostName("::1", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "::1");
    size = sizeof(buffer);
    ASSERT_EQ(ProxyDetect::resolveHostName("localhost", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "127.0.0.1");
    // A name's address that does not fit is a failed lookup.
    size = 3;
    EXPECT_EQ(ProxyDetect::resolveHostName("localhost", buffer, &size), 12007u);
    EXPECT_TRUE(ProxyDetect::isResolvable("localhost"));
    EXPECT_TRUE(ProxyDetect::isResolvable("192.0.2.1"));
}

struct InNetCase {
    const char* address;
    const char* destination;
    const char* mask;
    bool inNet;
};

TEST(ProxyDetectCallbacks, IsInNet) {
    const InNetCase cases[] = {
        {"10.1.2.3", "10.1.0.0", "255.255.0.0", true},
        {"10.1.2.3", "10.2.0.0", "255.255.0.0", false},
        {"10.1.2.3", "10.1.2.3", "255.255.255.255", true},
        {"10.1.2.3", "0.0.0.0", "0.0.0.0", true},
        {"host", "10.0.0.0", "255.0.0.0", false},
        {"10.1.2.3", "net", "255.0.0.0", false},
        {"", "0.0.0.0", "0.0.0.0", false},
    };
    for (const InNetCase& c : cases)
        EXPECT_EQ(ProxyDetect::isInNet(c.address, c.destination, c.mask), c.inNet)
            << c.address << " " << c.destination << " " << c.mask;
}

TEST(ProxyDetectCallbacks, GetIPAddressIsTheHostNamesAddress) {
    char buffer[254];
    unsigned long size = sizeof(buffer);
    const uint32_t result = ProxyDetect::getIPAddress(buffer, &size);
    // Machines whose own name does not resolve answer 12007.
    if (result == 12007u)
        GTEST_SKIP() << "this machine's name does not resolve";
    ASSERT_EQ(result, 0u);
    // An IPv4 address is in its own net under a full mask, so this checks that the text parses. An
    // IPv6 address is told by its colon.
    EXPECT_TRUE(ProxyDetect::isInNet(buffer, buffer, "255.255.255.255") ||
                std::strchr(buffer, ':') != nullptr)
        << buffer;
}

} // namespace
