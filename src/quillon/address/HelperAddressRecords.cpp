/*
 * Settles the addresses that an earlier run, or this one, left recorded in the registry. At the
 * start each record is matched with its recorded owners: an address still on an adapter with an
 * owner still running gets a new watch, and the others are released. At the end all readable
 * records are released without asking for owners. Both sweeps work from a copy of the list, since
 * releasing changes the key being read.
 */
#include "quillon/address/HelperAddress.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/registry/Registry.h"
#include "quillon/address/HelperAddressWatch.h"
#include "quillon/address/HelperOwnerRecord.h"
#include "quillon/protocol/HelperProperty.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The address records: (address, NTE context). Read whole first, as each release deletes one.
std::vector<std::pair<uint32_t, uint32_t>> readRecords() {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, platform::KEY_READ, &key) !=
        platform::kRegSuccess)
        return records;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t index = 0; platform::regEnumValue(key, index, name, &type, &data) == platform::kRegSuccess;
         ++index) {
        uint32_t address = 0;
        uint32_t nteContext = 0;
        // Values that are not a four-byte number named by an IPv4 address are passed over and stay
        // in the key.
        if (type != platform::REG_DWORD || data.size() != sizeof nteContext ||
            !platform::parseIpv4(name, address))
            continue;
        // Copied bytewise, as the byte buffer is not a uint32_t object.
        std::memcpy(&nteContext, data.data(), sizeof nteContext);
        records.emplace_back(address, nteContext);
    }
    platform::regCloseKey(key);
    return records;
}

void releaseRecorded(uint32_t address, uint32_t nteContext, const char* text) {
    LOG_AT(3, "ADDRESS: RELEASING RECORDED %s", text);
    // One that cannot be deleted keeps its record for the next sweep.
    if (!helper_address_remove(nteContext, address))
        LOG_AT(1, "ADDRESS: %s IS STILL ASSIGNED", text);
}

// Watches the address again for the first of its recorded owners that still runs; false when
// none does, or the address is no longer on an adapter (a reboot took it away).
bool resume(uint32_t address, uint32_t nteContext, const std::vector<HelperOwnerIdentity>& owners,
            const char* text) {
    // Needs a definite 1: with -1, an unreadable table, the address is not resumed and the caller
    // tries to release it.
    if (helper_address_present(address) != 1)
        return false;
    for (const HelperOwnerIdentity& owner : owners) {
        const int process = helper_owner_reopen(owner);
        if (process < 0)
            continue;
        // The watch has taken the pidfd even when it fails. Later owners are not tried then, and
        // the caller releases the address.
        if (helper_address_watch(owner.processId, process, address, nteContext) == 0)
            return false;
        // One process is watched, so the record shrinks to it: of owners A (ended), B and C
        // (running), B alone remains.
        helper_owner_record_write(HELPER_ADDRESS_OWNER_KEY, text, {owner});
        LOG_AT(3, "ADDRESS: %s STAYS WITH RUNNING PROCESS %u", text, owner.processId);
        return true;
    }
    return false;
}

} // namespace

void helper_address_release_recorded() {
    for (const auto& [address, nteContext] : readRecords()) {
        char text[HELPER_ADDRESS_TEXT_SIZE];
        helper_address_text(address, text);
        releaseRecorded(address, nteContext, text);
    }
}

void helper_address_resume_recorded() {
    // Read before the loop, which rewrites and deletes these same records as it goes.
    const HelperOwnerRecords owners = helper_owner_records_read(HELPER_ADDRESS_OWNER_KEY);
    HelperOwnerNames kept;
    for (const auto& [address, nteContext] : readRecords()) {
        char text[HELPER_ADDRESS_TEXT_SIZE];
        helper_address_text(address, text);
        const auto found = owners.find(text);
        if (found != owners.end() && resume(address, nteContext, found->second, text))
            kept.insert(text);
        else
            releaseRecorded(address, nteContext, text);
    }
    // Also drops owner records that have no address record. An address whose release failed keeps
    // its address record but loses its owners, so the next start tries to release it again.
    helper_owner_records_keep(HELPER_ADDRESS_OWNER_KEY, kept);
}
