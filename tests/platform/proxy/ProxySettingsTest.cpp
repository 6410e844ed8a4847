// test-label: unit
// The machine's proxy settings on Linux: the environment's variables and the desktop's keys mapped
// to the static proxy and bypass lists, and which of the two is read.
#include "platform/proxy/ProxyBypassMapping.h"
#include "platform/proxy/ProxyDesktopSettings.h"
#include "platform/proxy/ProxyEnvironmentSettings.h"
#include "platform/proxy/ProxySystemSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using platform::ProxySettings;

struct UrlCase {
    const char* url;
    const char* proxy;
};

TEST(ProxyFromUrl, Table) {
    const UrlCase cases[] = {
        {"http://proxy.corp:3128", "proxy.corp:3128"},
        {"http://proxy.corp:3128/", "proxy.corp:3128"},
        {"HTTP://proxy.corp:8080/path", "proxy.corp:8080"},
        {"proxy.corp:3128", "proxy.corp:3128"},
        {"http://user:secret@proxy.corp:3128", "proxy.corp:3128"},
        {"http://proxy.corp", "proxy.corp:80"},
        {"proxy.corp", "proxy.corp:80"},
        {"https://proxy.corp:443", ""},
        {"socks5://proxy.corp:1080", ""},
        {"http://[::1]:8080", ""},
        {"http://:8080", ""},
        {"http://proxy.corp:80x", ""},
        {"", ""},
    };
    for (const UrlCase& c : cases)
        EXPECT_EQ(platform::proxyFromUrl(c.url), c.proxy) << c.url;
}

struct PatternCase {
    const char* pattern;
    const char* bypass;
};

TEST(BypassFromPattern, Table) {
    const PatternCase cases[] = {
        {"example.com", "example.com *.example.com"},
        {".example.com", "*.example.com"},
        {"*.example.com", "*.example.com"},
        {"Intra.Example", "intra.example *.intra.example"},
        {"localhost", "localhost *.localhost"},
        {"10.1.2.3", "10.1.2.3"},
        {"10.0.0.0/8", "10.*"},
        {"192.168.0.0/16", "192.168.*"},
        {"192.168.7.0/24", "192.168.7.*"},
        {"192.168.7.9/32", "192.168.7.9"},
        {"172.16.0.0/12", ""},
        {"host.example:8080", "host.example *.host.example"},
        {"::1", "::1"},
        {"*", ""},
        {"", ""},
    };
    for (const PatternCase& c : cases)
        EXPECT_EQ(platform::bypassFromPattern(c.pattern), c.bypass) << c.pattern;
}

// The environment as a table of variables.
platform::ProxyEnvironmentSettings::Lookup variables(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

struct EnvironmentCase {
    std::map<std::string, std::string> variables;
    uint32_t flags;
    const char* proxy;
    const char* bypass;
};

TEST(ProxyEnvironmentSettings, MapsTheVariables) {
    const uint32_t direct = ProxySettings::kDirect;
    const uint32_t proxy = ProxySettings::kDirect | ProxySettings::kProxy;
    const EnvironmentCase cases[] = {
        {{}, direct, "", ""},
        {{{"https_proxy", "http://p2:8443/"}}, proxy, "https=p2:8443", ""},
        {{{"HTTPS_PROXY", "p2:8443"}}, proxy, "https=p2:8443", ""},
        {{{"https_proxy", "p2:1"}, {"HTTPS_PROXY", "p3:2"}}, proxy, "https=p2:1", ""},
        {{{"all_proxy", "http://p1:80"}}, proxy, "p1:80", ""},
        {{{"ALL_PROXY", "p1:80"}, {"https_proxy", "p2:8443"}}, proxy, "p1:80 https=p2:8443", ""},
        {{{"all_proxy", "socks5://s:1080"}}, direct, "", ""},
        {{{"http_proxy", "p3:80"}}, direct, "", ""},
        {{{"https_proxy", "p2:8443"}, {"no_proxy", "localhost,.corp, 10.0.0.0/8"}},
         proxy,
         "https=p2:8443",
         "localhost *.localhost *.corp 10.*"},
        {{{"https_proxy", "p2:8443"}, {"NO_PROXY", "ap.example"}},
         proxy,
         "https=p2:8443",
         "ap.example *.ap.example"},
        {{{"https_proxy", "p2:8443"}, {"no_proxy", "*"}}, direct, "", ""},
    };
    for (const EnvironmentCase& c : cases) {
        platform::ProxyEnvironmentSettings source(variables(c.variables));
        ProxySettings settings;
        settings.proxy = "stale";
        uint32_t error = 99;
        ASSERT_TRUE(source.query(settings, error));
        const std::string context = c.proxy + std::string(" / ") + c.bypass;
        EXPECT_EQ(error, 0u) << context;
        EXPECT_EQ(settings.flags, c.flags) << context;
        EXPECT_EQ(settings.proxy, c.proxy) << context;
        EXPECT_EQ(settings.bypass, c.bypass) << context;
        EXPECT_EQ(settings.autoConfigUrl, "") << context;
    }
}

// The desktop's keys as gsettings prints them.
using Keys = std::map<std::string, std::string>;

platform::ProxyDesktopSettings::Reader keys(Keys values) {
    return [values](const std::string& schema, const std::string& key, std::string& value) {
        const auto found = values.find(schema + " " + key);
        if (found == values.end())
            return false;
        value = found->second;
        return true;
    };
}

struct DesktopCase {
    Keys keys;
    bool ok;
    uint32_t flags;
    const char* url;
    const char* proxy;
    const char* bypass;
};

TEST(ProxyDesktopSettings, MapsTheKeys) {
    const std::string base = "org.gnome.system.proxy ";
    const std::string https = "org.gnome.system.proxy.https ";
    const uint32_t direct = ProxySettings::kDirect;
    const DesktopCase cases[] = {
        {{{base + "mode", "'none'"}}, true, direct, "", "", ""},
        {{{base + "mode", "'auto'"}, {base + "autoconfig-url", "'http://pac.corp/proxy.pac'"}},
         true,
         direct | ProxySettings::kAutoProxyUrl,
         "http://pac.corp/proxy.pac",
         "",
         ""},
        {{{base + "mode", "'auto'"}, {base + "autoconfig-url", "''"}},
         true,
         direct | ProxySettings::kAutoDetect,
         "",
         "",
         ""},
        {{{base + "mode", "'manual'"},
          {https + "host", "'p2.corp'"},
          {https + "port", "8443"},
          {base + "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.lan', 'it\\'s']"}},
         true,
         direct | ProxySettings::kProxy,
         "",
         "https=p2.corp:8443",
         "localhost *.localhost 127.* ::1 *.lan it's *.it's"},
        {{{base + "mode", "'manual'"},
          {https + "host", "''"},
          {https + "port", "0"},
          {base + "ignore-hosts", "@as []"}},
         true,
         direct,
         "",
         "",
         ""},
        {{{base + "mode", "'manual'"}, {https + "host", "'p2'"}, {https + "port", "8443"}},
         false,
         direct,
         "",
         "",
         ""},
        {{{base + "mode", "'auto'"}}, false, direct, "", "", ""},
        {{{base + "mode", "'weird'"}}, false, direct, "", "", ""},
        {{{base + "mode", "none"}}, false, direct, "", "", ""},
        {{}, false, direct, "", "", ""},
    };
    for (const DesktopCase& c : cases) {
        platform::ProxyDesktopSettings source(keys(c.keys));
        ProxySettings settings;
        uint32_t error = 0;
        const std::string context = c.keys.empty() ? "no keys" : c.keys.begin()->second;
        EXPECT_EQ(source.query(settings, error), c.ok) << context;
        EXPECT_EQ(error, c.ok ? 0u : 13u) << context;
        if (!c.ok)
            continue;
        EXPECT_EQ(settings.flags, c.flags) << context;
        EXPECT_EQ(settings.autoConfigUrl, c.url) << context;
        EXPECT_EQ(settings.proxy, c.proxy) << context;
        EXPECT_EQ(settings.bypass, c.bypass) << context;
    }
}

TEST(ProxySystemSettings, TheEnvironmentWinsWhenItNamesAProxy) {
    const Keys desktop = {{"org.gnome.system.proxy mode", "'auto'"},
                          {"org.gnome.system.proxy autoconfig-url", "'http://pac/'"}};
    ProxySettings settings;
    uint32_t error = 0;

    platform::ProxySystemSettings both(variables({{"https_proxy", "p2:8443"}}), keys(desktop), true);
    ASSERT_TRUE(both.query(settings, error));
    EXPECT_EQ(settings.proxy, "https=p2:8443");

    platform::ProxySystemSettings desktopOnly(variables({{"no_proxy", "x"}}), keys(desktop), true);
    ASSERT_TRUE(desktopOnly.query(settings, error));
    EXPECT_EQ(settings.autoConfigUrl, "http://pac/");

    platform::ProxySystemSettings neither(variables({}), keys(desktop), false);
    ASSERT_TRUE(neither.query(settings, error));
    EXPECT_EQ(settings.flags, ProxySettings::kDirect);
}

TEST(ProxyDesktopSettings, GsettingsRunsWithoutAShellWhereItExists) {
    if (!platform::ProxyDesktopSettings::available())
        GTEST_SKIP() << "gsettings is not installed here";
    std::string value;
    ASSERT_TRUE(platform::ProxyDesktopSettings::runGsettings("org.gnome.system.proxy", "mode", value));
    std::string mode;
    EXPECT_TRUE(platform::ProxyDesktopSettings::parseString(value, mode)) << value;
}

} // namespace
