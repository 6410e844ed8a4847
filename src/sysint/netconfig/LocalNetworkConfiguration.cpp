/*
 * Adds and removes IPv4 addresses and DNS search suffixes on this computer, leaving registry
 * records from which they can be undone later. An address is recorded under its dotted text with
 * the context number that adding it returned, and deleting it needs that number back. The query
 * functions read the address table afresh on each call, so their answers are only a snapshot.
 * Addresses are in network order except where a parameter name says otherwise.
 */
#include "sysint/netconfig/LocalNetworkConfiguration.h"

#include "platform/net/Resolve.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixEdit.h"
#include "quillon/protocol/DnsSuffixList.h"
#include "quillon/protocol/HelperAddressRules.h"
#include "quillon/protocol/HelperProperty.h"

#include <arpa/inet.h>

#include <cstring>

using namespace platform;

namespace {

bool sameNetwork(uint32_t a, uint32_t b, uint32_t mask) {
    return ((a ^ b) & mask) == 0;
}

// Opens the record key; null when it cannot be opened.
HKEY openRecords() {
    HKEY key = nullptr;
    return regOpenKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, KEY_ALL_ACCESS, &key) == kRegSuccess ? key
                                                                                                   : nullptr;
}

// Deletes the address a DWORD record names; the value goes whatever its type. False when the value
// could not be deleted.
bool releaseValue(HKEY key, const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    uint32_t address = 0;
    // Only a four-byte DWORD whose name parses as an address is taken for an address record; other
    // values under the key are just deleted.
    if (type == REG_DWORD && data.size() == sizeof(uint32_t) && parseIpv4(name, address)) {
        uint32_t nteContext = 0;
        std::memcpy(&nteContext, data.data(), sizeof nteContext);
        deleteIpAddress(nteContext, address);
    }
    return regDeleteValue(key, name.c_str()) == kRegSuccess;
}

} // namespace

uint32_t resolveHostAddresses(const std::string& host, std::vector<uint32_t>& addresses) {
    std::vector<Ipv4Endpoint> endpoints;
    const int error = resolveTcpIpv4(host, 0, endpoints);
    // Appends without clearing, so a caller that wants only this host's addresses passes an empty
    // vector.
    for (const Ipv4Endpoint& endpoint : endpoints)
        addresses.push_back(endpoint.address);
    return static_cast<uint32_t>(error);
}

bool getLocalAddressTable(std::vector<Ipv4AddressEntry>& table) {
    table.clear();
    return readIpv4AddressTable(table) == 0;
}

bool isLocalAddress(uint32_t hostOrderAddress) {
    std::vector<Ipv4AddressEntry> table;
    if (!getLocalAddressTable(table))
        return false;
    for (const Ipv4AddressEntry& row : table) {
        // The table holds network order, so the argument is converted before comparing.
        if (row.address == htonl(hostOrderAddress))
            return true;
    }
    return false;
}

bool isLocalBroadcastAddress(uint32_t address) {
    std::vector<Ipv4AddressEntry> table;
    if (!getLocalAddressTable(table))
        return false;
    for (const Ipv4AddressEntry& row : table) {
        // A /31 or /32 network has no directed broadcast: address | ~mask would be a host's address.
        if (row.prefixLength < 31 && (row.address | ~row.mask) == address)
            return true;
    }
    return false;
}

uint32_t deriveNetworkMask(uint32_t address) {
    return helper_address_mask(address);
}

int isAddressInUse(uint32_t address) {
    std::vector<Ipv4AddressEntry> table;
    if (!getLocalAddressTable(table))
        return 0;
    const uint32_t derived = deriveNetworkMask(address);
    for (const Ipv4AddressEntry& row : table) {
        // A zero mask would make the row overlap every address, and a zero address means the
        // interface has none yet.
        if (row.mask == 0 || row.address == 0)
            continue;
        if (row.address == address)
            return 0;
        if (sameNetwork(row.address, address, row.mask) || sameNetwork(row.address, address, derived))
            return -1;
    }
    return 0;
}

int isServerOnSameNetwork(const std::string& host, uint32_t address, const HostResolver& resolver) {
    std::vector<uint32_t> servers;
    // A host that cannot be resolved gives the same -1 as a clash, so callers cannot tell the two
    // apart.
    if (resolver(host, servers) != 0)
        return -1;
    const uint32_t derived = deriveNetworkMask(address);
    for (uint32_t server : servers) {
        if (sameNetwork(server, address, derived))
            return -1;
    }
    return 0;
}

int assignAddress(const std::string& host, uint32_t address, uint32_t& error, const HostResolver& resolver) {
    const uint32_t mask = deriveNetworkMask(address);
    std::vector<uint32_t> servers;
    error = resolver(host, servers);
    if (error != 0)
        return -1;
    // A server without a route, or whose interface refuses the address, only moves the loop on to
    // the next one. The first successful add ends it, so at most one interface gets the address;
    // after a failure, error holds the code of the last step tried.
    for (uint32_t server : servers) {
        int interfaceIndex = 0;
        error = bestInterface(server, interfaceIndex);
        if (error != 0)
            continue;
        uint32_t nteContext = 0;
        error = addIpAddress(address, mask, interfaceIndex, nteContext);
        if (error != 0)
            continue;
        // Recorded only after the add has succeeded, since the context number does not exist
        // before.
        recordAddress(address, nteContext);
        return 0;
    }
    return -1;
}

void recordAddress(uint32_t address, uint32_t nteContext) {
    HKEY key = nullptr;
    // Creates the key when it is absent, whereas the release functions only open it and treat a
    // missing key as nothing to release.
    if (regCreateKey(HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, &key) != kRegSuccess)
        return;
    regSetDwordValue(key, ipv4Text(address).c_str(), nteContext);
    regCloseKey(key);
}

void releaseAddress(uint32_t address) {
    HKEY key = openRecords();
    if (key == nullptr)
        return;
    const std::string name = ipv4Text(address);
    uint32_t type = 0;
    std::vector<uint8_t> data(sizeof(uint32_t));
    uint32_t size = sizeof(uint32_t);
    if (regQueryValue(key, name.c_str(), &type, data.data(), &size) == kRegSuccess) {
        // Cut to the size actually read, so that releaseValue's length test sees the stored length
        // and not the buffer's.
        data.resize(size);
        releaseValue(key, name, type, data);
    }
    regCloseKey(key);
}

bool addSearchListSuffix(const std::string& suffix) {
    int lastResult = 0;
    // Only a real write counts as success; the detailed result code is dropped.
    return helper_dns_suffix_put_first(suffix.c_str(), &lastResult) == DnsSuffixAdded::Written;
}

void removeSearchListSuffix() {
    int lastResult = 0;
    helper_address_remove_dns_suffix(&lastResult);
}

void removeFromSearchList(const std::string& text) {
    if (text.empty())
        return;
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_TCPIP_KEY, KEY_ALL_ACCESS, &key) != kRegSuccess)
        return;
    // One byte more than the limit leaves room for the terminating NUL.
    std::vector<char> buffer(HELPER_SEARCH_LIST_MAX + 1);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // A list longer than the limit is left alone rather than cut from a part of it.
    if (regQueryValue(key, HELPER_SEARCH_LIST_VALUE, &type, buffer.data(), &size) == kRegSuccess &&
        type == REG_SZ) {
        // The text ends at the first NUL or at the size read, whichever comes first, so a value
        // stored without a terminator is not read past its end.
        const DnsSuffixRemoval plan =
            helper_dns_suffix_plan_remove(text, std::string(buffer.data(), strnlen(buffer.data(), size)));
        if (plan.found)
            regSetStringValue(key, HELPER_SEARCH_LIST_VALUE, plan.list);
    }
    regCloseKey(key);
}

void releaseAllRecorded() {
    HKEY key = openRecords();
    if (key == nullptr)
        return;
    // This first open only shows that records exist; without the key the suffix removal is not
    // attempted either. The key is closed while that removal runs and reopened for the sweep.
    regCloseKey(key);
    removeSearchListSuffix();
    key = openRecords();
    if (key == nullptr)
        return;
    // Index 0 is read every time because deleting a value moves the following ones down; a rising
    // index would skip some of them.
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A value that cannot be deleted ends the sweep rather than being read forever.
    while (regEnumValue(key, 0, name, &type, &data) == kRegSuccess && releaseValue(key, name, type, data)) {
    }
    regCloseKey(key);
}
