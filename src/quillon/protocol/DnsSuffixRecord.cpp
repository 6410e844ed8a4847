/*
 * Keeps suffix records as text values in the registry. Writing packs the flag and the list text
 * into one string, and decode unpacks it for the enumeration, on which the single lookup also
 * relies. Each call opens and closes the key itself, so no handle is held between calls.
 */
#include "quillon/protocol/DnsSuffixRecord.h"

#include "platform/registry/Registry.h"

#include <strings.h>

#include <cstdint>

using namespace platform;

namespace {

bool decode(const std::string& suffix, uint32_t type, const std::vector<uint8_t>& data,
            DnsSuffixRecord& out) {
    // Foreign values are turned away here, and the test for empty data must come before data[0] is
    // read.
    if (type != REG_SZ || data.empty() || (data[0] != '0' && data[0] != '1'))
        return false;
    out.suffix = suffix;
    out.inResolverBefore = data[0] == '1';
    // The flag character is cut off: "1corp.example" gives true and "corp.example", and a bare "0"
    // gives false and an empty text.
    out.listText.assign(data.begin() + 1, data.end());
    // A text value may end in its terminating NUL.
    while (!out.listText.empty() && out.listText.back() == '\0')
        out.listText.pop_back();
    return true;
}

HKEY openRecords(uint32_t access) {
    HKEY key = nullptr;
    return regOpenKey(HKEY_LOCAL_MACHINE, HELPER_DNS_SUFFIX_KEY, access, &key) == kRegSuccess ? key : nullptr;
}

} // namespace

bool helper_dns_suffix_record_read(const std::string& suffix, DnsSuffixRecord& out) {
    for (const DnsSuffixRecord& record : helper_dns_suffix_records()) {
        if (strcasecmp(record.suffix.c_str(), suffix.c_str()) == 0) {
            out = record;
            return true;
        }
    }
    return false;
}

std::vector<DnsSuffixRecord> helper_dns_suffix_records() {
    std::vector<DnsSuffixRecord> records;
    HKEY key = openRecords(KEY_READ);
    if (key == nullptr)
        return records;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Any result but success ends the walk, so a failure part way yields the records gathered so
    // far.
    for (uint32_t index = 0; regEnumValue(key, index, name, &type, &data) == kRegSuccess; ++index) {
        DnsSuffixRecord record;
        if (decode(name, type, data, record))
            records.push_back(record);
    }
    regCloseKey(key);
    return records;
}

int helper_dns_suffix_record_write(const DnsSuffixRecord& record) {
    HKEY key = nullptr;
    if (regCreateKey(HKEY_LOCAL_MACHINE, HELPER_DNS_SUFFIX_KEY, &key) != kRegSuccess)
        return -1;
    const std::string text = (record.inResolverBefore ? "1" : "0") + record.listText;
    // The size leaves out the terminating NUL; decode accepts the value with or without one.
    const int set =
        regSetValue(key, record.suffix.c_str(), REG_SZ, text.data(), static_cast<uint32_t>(text.size()));
    regCloseKey(key);
    return set == kRegSuccess ? 0 : -1;
}

int helper_dns_suffix_record_delete(const std::string& suffix) {
    HKEY key = openRecords(KEY_ALL_ACCESS);
    if (key == nullptr)
        return -1;
    const int deleted = regDeleteValue(key, suffix.c_str());
    regCloseKey(key);
    return deleted == kRegSuccess ? 0 : -1;
}
