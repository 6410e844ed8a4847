/*
 * Reads the flush settings afresh on each call and fills the gaps with defaults.
 * helper_flush_settings gets three text values through readText, which tells an absent value from
 * an empty one; for the DNS command that difference decides whether a default is looked up on
 * disk. The key is closed before that search starts.
 */
#include "quillon/flush/FlushSettings.h"

#include "platform/registry/Registry.h"
#include "quillon/execute/HelperExecute.h"
#include "quillon/protocol/HelperProperty.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>

using namespace platform;

namespace {

// A command line is short; a longer value is taken for absent rather than run in part.
constexpr uint32_t kLongestText = 4096;

std::optional<std::string> readText(HKEY key, const char* name) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (regQueryValue(key, name, &type, nullptr, &size) != kRegSuccess || type != REG_SZ ||
        size > kLongestText)
        return std::nullopt;
    std::string text(size, '\0');
    if (size > 0 && regQueryValue(key, name, &type, text.data(), &size) != kRegSuccess)
        return std::nullopt;
    text.resize(size);
    // A stored terminator counts in the size: "abc" may come as 4 bytes and has to end as 3, and a
    // lone NUL has to end as empty.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace

FlushSettings helper_flush_settings() {
    FlushSettings settings;
    std::optional<std::string> dns;
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, KEY_READ, &key) == kRegSuccess) {
        if (std::optional<std::string> service = readText(key, HELPER_FLUSH_SERVICE_VALUE);
            service && !service->empty())
            settings.service = *service;
        settings.winsCommand = readText(key, HELPER_FLUSH_NETBIOS_VALUE).value_or("");
        dns = readText(key, HELPER_FLUSH_DNS_VALUE);
        regCloseKey(key);
    }
    // A value that is present but empty stays empty and so switches the DNS command off; only an
    // absent or unusable one brings in the default.
    settings.dnsCommand = dns ? *dns : helper_flush_default_dns_command(HELPER_EXECUTE_PATH);
    return settings;
}

std::string helper_flush_default_dns_command(const std::string& searchPath) {
    std::istringstream folders(searchPath);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // A relative folder would depend on the current directory, so it is passed over.
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string program = folder + "/resolvectl";
        struct stat info {};
        // Quotes keep a path with a space in one piece when the line is split: /opt/my tools gives
        // "/opt/my tools/resolvectl" flush-caches.
        if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(program.c_str(), X_OK) == 0)
            return (program.find(' ') == std::string::npos ? program : "\"" + program + "\"") +
                   " flush-caches";
    }
    return std::string();
}
