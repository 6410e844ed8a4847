/*
 * Stores a DNS registration in the current user's registry hive as a host name string and one
 * binary value of addresses, under a key chosen by slot. Saving and loading share that layout, so
 * a change to one must be made in the other. Loading yields a record only when both values pass
 * its checks, and clearing deletes the slot's whole key.
 */
#include "sysint/dns/DnsRegistrationRecord.h"

#include "app/api/AmbrelRegistry.h"
#include "base/system/RegistryUtilities.h"

#include <cstring>

namespace {

const char* keyOf(DnsRegistrationRecord::Slot slot) {
    return slot == DnsRegistrationRecord::Slot::Registered ? AmbrelRegistry::kDnsRegistrationKey
                                                           : AmbrelRegistry::kDnsDroppedRegistrationKey;
}
constexpr const char* kHost = "Host";
// The registered address, then the name's earlier ones, 4 bytes each.
constexpr const char* kAddresses = "Addresses";

} // namespace

std::optional<DnsRegistrationRecord> DnsRegistrationRecord::load(Slot slot) {
    const char* const path = keyOf(slot);
    DnsRegistrationRecord record;
    char host[256] = {};
    if (readRegistryString(platform::HKEY_CURRENT_USER, path, kHost, host, sizeof host) != 0 || host[0] == 0)
        return std::nullopt;
    record.hostName = host;
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_CURRENT_USER, path, platform::KEY_READ, &key) != 0)
        return std::nullopt;
    // Room for the own address and 64 earlier ones, 260 bytes, which is the most that save writes.
    uint32_t values[1 + kMostEarlierAddresses] = {};
    uint32_t type = 0;
    uint32_t size = sizeof values;
    const int result = platform::regQueryValue(key, kAddresses, &type, values, &size);
    platform::regCloseKey(key);
    // At least one whole address must be there, since the first entry is read unconditionally
    // below.
    if (result != 0 || type != platform::REG_BINARY || size == 0 || size % 4 != 0)
        return std::nullopt;
    record.address = values[0];
    // A size of 12 gives one own address and two earlier ones; a size of 4 leaves the list empty.
    record.earlierAddresses.assign(values + 1, values + size / 4);
    return record;
}

int DnsRegistrationRecord::save(Slot slot) const {
    const char* const path = keyOf(slot);
    // Checked before the key is created, so an oversized record changes nothing in the registry.
    if (earlierAddresses.size() > kMostEarlierAddresses)
        return 234; // more data than the record holds
    std::vector<uint32_t> values{address};
    values.insert(values.end(), earlierAddresses.begin(), earlierAddresses.end());
    platform::HKEY key = nullptr;
    int result = platform::regCreateKey(platform::HKEY_CURRENT_USER, path, &key);
    if (result != 0)
        return result;
    result = platform::regSetStringValue(key, kHost, hostName);
    if (result == 0)
        result = platform::regSetValue(key, kAddresses, platform::REG_BINARY, values.data(),
                                       static_cast<uint32_t>(values.size() * 4));
    // The key is closed after a failed write too, and the write's error takes precedence over that
    // of the close.
    const int closed = platform::regCloseKey(key);
    return result != 0 ? result : closed;
}

void DnsRegistrationRecord::clear(Slot slot) {
    deleteRegistryTree(platform::HKEY_CURRENT_USER, keyOf(slot));
}
