#include "app/api/AmbrelRegistry.h"
#include "base/ezo/Ezo.h"
#include "base/system/RegistryUtilities.h"
#include "base/text/StringUtilities.h"
#include "session/hub/ProxyClient.h"
#include "sysint/dns/RegisterDns.h"

#include <string>

namespace {

struct SuffixSource {
    platform::HKEY root;
    const char* key;
    const char* value;
};

const SuffixSource kSuffixSources[] = {
    {platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kDnsSuffix},
    {platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\POLICIES\\MICROSOFT\\SYSTEM\\DNSCLIENT", "NV PRIMARYDNSSUFFIX"},
    {platform::HKEY_LOCAL_MACHINE, "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\TCPIP\\PARAMETERS", "NV DOMAIN"},
};

constexpr uint32_t kLocalDnsServer = 0x0100007F; // 127.0.0.1 in network order

// The first source that can be read decides, even with an empty value: a user who cleared the
// suffix means "no registration".
std::string dnsSuffix() {
    for (const SuffixSource& source : kSuffixSources) {
        char value[256] = {};
        if (readRegistryString(source.root, source.key, source.value, value, sizeof value) == 0)
            return value;
    }
    return "";
}

} // namespace

void ProxyClient::registerLocalHostName(uint32_t address) {
    const std::string suffix = dnsSuffix();
    if (suffix.empty() || !services.computerName || !services.makeRegisterDns)
        return;
    std::string computer;
    utf8ToLatin1(services.computerName().c_str(), computer);
    if (computer.empty())
        return;
    const std::string name = computer + "." + suffix;
    try {
        nameRegistration.reset();
        nameRegistration = services.makeRegisterDns();
        if (nameRegistration)
            nameRegistration->registerClientIp(name.c_str(), kLocalDnsServer, address);
    } catch (const Ezo&) {
        // A failed registration only costs the name; the tunnel works on.
    }
}
