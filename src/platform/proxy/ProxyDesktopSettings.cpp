#include "platform/proxy/ProxyDesktopSettings.h"

#include "platform/process/Process.h"
#include "platform/proxy/ProxyBypassMapping.h"
#include "platform/proxy/ProxyProgramOutput.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

constexpr uint32_t kInvalidData = 13;
constexpr int kGsettingsTimeLimitMs = 3000;
constexpr size_t kGsettingsOutputLimit = 65536;
const char kProxySchema[] = "org.gnome.system.proxy";
const char kHttpsSchema[] = "org.gnome.system.proxy.https";

// The quoted string that begins at text[at]; at is moved past its closing quote.
bool quotedAt(const std::string& text, size_t& at, std::string& out) {
    const char quote = text[at];
    if (quote != '\'' && quote != '"')
        return false;
    out.clear();
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == quote) {
            ++at;
            return true;
        }
        if (c == '\\' && at + 1 < text.size())
            c = text[++at];
        out += c;
    }
    return false;
}

} // namespace

ProxyDesktopSettings::ProxyDesktopSettings(Reader reader)
    : reader(reader ? std::move(reader) : Reader(runGsettings)) {}

bool ProxyDesktopSettings::available() {
    return !findProgram("gsettings").empty();
}

bool ProxyDesktopSettings::runGsettings(const std::string& schema, const std::string& key,
                                        std::string& value) {
    if (!runProgramForOutput({"gsettings", "get", schema, key}, kGsettingsTimeLimitMs, kGsettingsOutputLimit,
                             value))
        return false;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return true;
}

bool ProxyDesktopSettings::parseString(const std::string& printed, std::string& text) {
    size_t at = 0;
    return !printed.empty() && quotedAt(printed, at, text) && at == printed.size();
}

std::vector<std::string> ProxyDesktopSettings::parseStringArray(const std::string& printed) {
    std::vector<std::string> strings;
    size_t at = printed.find('[');
    while (at != std::string::npos && at < printed.size()) {
        at = printed.find_first_of("'\"]", at);
        if (at == std::string::npos || printed[at] == ']')
            break;
        std::string text;
        if (!quotedAt(printed, at, text))
            break;
        strings.push_back(text);
    }
    return strings;
}

bool ProxyDesktopSettings::readString(const std::string& schema, const std::string& key, std::string& text) {
    std::string printed;
    return reader(schema, key, printed) && parseString(printed, text);
}

bool ProxyDesktopSettings::query(ProxySettings& settings, uint32_t& error) {
    settings = ProxySettings();
    error = kInvalidData;
    std::string mode;
    if (!readString(kProxySchema, "mode", mode))
        return false;
    if (mode == "auto") {
        if (!readString(kProxySchema, "autoconfig-url", settings.autoConfigUrl))
            return false;
        settings.flags |=
            settings.autoConfigUrl.empty() ? ProxySettings::kAutoDetect : ProxySettings::kAutoProxyUrl;
    } else if (mode == "manual") {
        std::string host;
        std::string port;
        if (!readString(kHttpsSchema, "host", host) || !reader(kHttpsSchema, "port", port))
            return false;
        const int number = std::atoi(port.c_str());
        if (!host.empty() && number > 0 && number < 65536) {
            settings.proxy = "https=" + host + ":" + std::to_string(number);
            settings.flags |= ProxySettings::kProxy;
        }
        std::string ignored;
        if (!reader(kProxySchema, "ignore-hosts", ignored))
            return false;
        for (const std::string& pattern : parseStringArray(ignored)) {
            const std::string entry = bypassFromPattern(pattern);
            if (!entry.empty())
                settings.bypass += (settings.bypass.empty() ? "" : " ") + entry;
        }
    } else if (mode != "none") {
        return false;
    }
    error = 0;
    return true;
}

} // namespace platform
