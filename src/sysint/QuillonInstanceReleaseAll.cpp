#include "sysint/QuillonInstance.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixList.h"
#include "quillon/protocol/HelperProperty.h"

#include <cstring>
#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kDefaultTimeoutMs = 5000;

struct Records {
    bool hasSuffix = false;
    std::string suffix;
    std::vector<std::string> addresses;
};

// What the record key holds now; the requests below change it (the service deletes what it
// released), so it is read whole first.
Records readRecords(HKEY key) {
    Records records;
    std::vector<char> text(HELPER_SEARCH_LIST_MAX + 1);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(text.size());
    if (regQueryValue(key, HELPER_SEARCH_LIST_VALUE, &type, text.data(), &size) == kRegSuccess &&
        type == REG_SZ) {
        records.hasSuffix = true;
        records.suffix.assign(text.data(), strnlen(text.data(), size));
    }
    std::string name;
    for (uint32_t index = 0; regEnumValue(key, index, name, &type) == kRegSuccess; ++index) {
        if (type == REG_DWORD)
            records.addresses.push_back(name);
    }
    return records;
}

} // namespace

bool QuillonInstance::releaseall(uint32_t timeoutMs) {
    LOG_INFO("QN Release All Request");
    if (local) {
        releaseAllRecorded();
        return true;
    }
    if (timeoutMs == 0)
        timeoutMs = kDefaultTimeoutMs;
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_ALL_ACCESS, &key) != kRegSuccess &&
        regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_READ, &key) != kRegSuccess)
        return false;
    const Records records = readRecords(key);
    bool result = false;
    if (records.hasSuffix) {
        result = removeDnsSuffix(timeoutMs, records.suffix);
        if (!result)
            regDeleteValue(key, HELPER_SEARCH_LIST_VALUE);
    }
    for (const std::string& name : records.addresses) {
        uint32_t address = 0;
        const bool released = parseIpv4(name, address) && release(timeoutMs, address);
        result = result || released;
        if (!released)
            regDeleteValue(key, name.c_str());
    }
    regCloseKey(key);
    return result;
}
