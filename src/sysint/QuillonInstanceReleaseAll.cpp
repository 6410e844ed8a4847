/*
 * Gives back the DNS suffixes and addresses that the helper has on record. An in-process object
 * hands the whole job to releaseAllRecorded; otherwise the records are copied into memory first,
 * then the suffixes and after them the addresses are released, one request each. A record whose
 * request failed is deleted here, so a later call does not meet it again.
 */
#include "sysint/QuillonInstance.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixRecord.h"
#include "quillon/protocol/HelperProperty.h"

#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kDefaultTimeoutMs = 5000;

struct Records {
    std::vector<std::string> suffixes;
    std::vector<std::string> addresses;
};

// What the record key holds now; the requests below change it (the service deletes what it
// released), so it is read whole first.
Records readRecords(HKEY key) {
    Records records;
    for (const DnsSuffixRecord& record : helper_dns_suffix_records())
        records.suffixes.push_back(record.suffix);
    uint32_t type = 0;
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
    // The limit goes to each request separately, so the whole call can take a multiple of it.
    if (timeoutMs == 0)
        timeoutMs = kDefaultTimeoutMs;
    HKEY key = nullptr;
    // No record key: nothing was recorded, so nothing is left to release.
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_ALL_ACCESS, &key) != kRegSuccess &&
        regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_READ, &key) != kRegSuccess)
        return true;
    const Records records = readRecords(key);
    // Starts true only when both lists are empty. After that one success is enough and later
    // failures do not undo it: a failed suffix followed by one released address gives true.
    bool result = records.suffixes.empty() && records.addresses.empty();
    for (const std::string& suffix : records.suffixes) {
        const bool removed = removeDnsSuffix(timeoutMs, suffix);
        result = result || removed;
        if (!removed)
            helper_dns_suffix_record_delete(suffix);
    }
    for (const std::string& name : records.addresses) {
        uint32_t address = 0;
        // A name that does not parse as IPv4 sends no request and counts as not released, so its
        // value is deleted below.
        const bool released = parseIpv4(name, address) && release(timeoutMs, address);
        result = result || released;
        if (!released)
            regDeleteValue(key, name.c_str());
    }
    regCloseKey(key);
    return result;
}
