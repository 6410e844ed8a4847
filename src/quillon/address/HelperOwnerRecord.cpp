/*
 * Stores which processes own a named item, in a form that still identifies them after the service
 * restarts. An owner is a process id with its start time and the boot it ran in, and a value holds
 * one line for each owner. Writing replaces the whole value, reading returns a map by name, and
 * the final pass deletes names that were not kept. Reopening an owner compares a fresh identity
 * with the stored one before giving out a pidfd.
 */
#include "quillon/address/HelperOwnerRecord.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceProcess.h"
#include "quillon/address/HelperOwner.h"

#include <strings.h>
#include <unistd.h>

#include <sstream>

using namespace platform;

namespace {

// A line reads "812 5000 boot": id, start time, boot identity. The boot identity must be free of
// spaces, as reading stops there. Lines that do not parse, or have a 0 id or start time, are
// skipped without losing the others.
std::vector<HelperOwnerIdentity> decode(uint32_t type, const std::vector<uint8_t>& data) {
    std::vector<HelperOwnerIdentity> owners;
    if (type != REG_SZ)
        return owners;
    std::istringstream lines(std::string(data.begin(), data.end()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        HelperOwnerIdentity owner;
        if (fields >> owner.processId >> owner.startTime >> owner.boot && owner.processId != 0 &&
            owner.startTime != 0)
            owners.push_back(owner);
    }
    return owners;
}

} // namespace

// Names that differ only in case are one key, in the map and in the set of kept names alike.
bool HelperOwnerNameLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Gives nothing unless all three parts are known. The pidfd stays the caller's in either case.
std::optional<HelperOwnerIdentity> helper_owner_identity(uint32_t processId, int process) {
    HelperOwnerIdentity owner{processId, processStartTime(static_cast<int>(processId)), bootIdentity()};
    // Read after the pidfd was opened: while that process runs, its id names no other one.
    if (process < 0 || owner.startTime == 0 || owner.boot.empty() || hasProcessEnded(process))
        return std::nullopt;
    return owner;
}

// An id alone may have been reused: if 812 was recorded with start time 5000 and now has 9100, it
// is another process, and the result is -1. The boot identity tells apart equal pairs from
// different boots. The caller owns the pidfd returned.
int helper_owner_reopen(const HelperOwnerIdentity& owner) {
    const int process = helper_owner_open(owner.processId);
    if (process < 0)
        return -1;
    const std::optional<HelperOwnerIdentity> now = helper_owner_identity(owner.processId, process);
    if (!now || now->startTime != owner.startTime || now->boot != owner.boot) {
        close(process);
        return -1;
    }
    return process;
}

int helper_owner_record_write(const char* key, const std::string& name,
                              const std::vector<HelperOwnerIdentity>& owners) {
    HKEY handle = nullptr;
    if (regCreateKey(HKEY_LOCAL_MACHINE, key, &handle) != kRegSuccess) {
        LOG_AT(2, "OWNER: COULD NOT OPEN %s", key);
        return -1;
    }
    std::string text;
    for (const HelperOwnerIdentity& owner : owners)
        text +=
            std::to_string(owner.processId) + " " + std::to_string(owner.startTime) + " " + owner.boot + "\n";
    int result = kRegSuccess;
    // No owners means no value: it is deleted, and one that was not there counts as success.
    if (!text.empty())
        result = regSetStringValue(handle, name.c_str(), text);
    else if (regDeleteValue(handle, name.c_str()) == kRegNotFound)
        result = kRegSuccess;
    regCloseKey(handle);
    if (result != kRegSuccess)
        LOG_AT(2, "OWNER: COULD NOT RECORD THE OWNERS OF %s, (%d)", name.c_str(), result);
    return result == kRegSuccess ? 0 : -1;
}

HelperOwnerRecords helper_owner_records_read(const char* key) {
    HelperOwnerRecords records;
    HKEY handle = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle) != kRegSuccess)
        return records;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A value that is not a string still gets an entry, with an empty owner list.
    for (uint32_t index = 0; regEnumValue(handle, index, name, &type, &data) == kRegSuccess; ++index)
        records[name] = decode(type, data);
    regCloseKey(handle);
    return records;
}

void helper_owner_records_keep(const char* key, const HelperOwnerNames& kept) {
    HKEY handle = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &handle) != kRegSuccess)
        return;
    // Names first: each deletion moves the values after it.
    std::vector<std::string> gone;
    std::string name;
    for (uint32_t index = 0; regEnumValue(handle, index, name) == kRegSuccess; ++index)
        if (kept.count(name) == 0)
            gone.push_back(name);
    // A value already gone is as good as deleted, and one failure does not stop the rest.
    for (const std::string& value : gone)
        if (const int result = regDeleteValue(handle, value.c_str());
            result != kRegSuccess && result != kRegNotFound)
            LOG_AT(2, "OWNER: COULD NOT FORGET THE OWNERS OF %s, (%d)", value.c_str(), result);
    regCloseKey(handle);
}
