#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Who an address or a DNS suffix was added for, kept beside its record so that a service started
// again after it was killed watches the clients that still run, instead of taking their address
// and suffix away. An owner is named by its process id, its start time and the boot it started in:
// the id alone may since have gone to another process. Under each key one REG_SZ value per
// address (its text) or suffix, of "<pid> <start time> <boot>" lines; a record without one (written
// before owners were kept, or by the program's in-process path) has no owner that lives.

constexpr const char* HELPER_ADDRESS_OWNER_KEY = "Software\\Tarnhollow\\Quillon\\AddressOwners";
constexpr const char* HELPER_SUFFIX_OWNER_KEY = "Software\\Tarnhollow\\Quillon\\SuffixOwners";

struct HelperOwnerIdentity {
    uint32_t processId = 0;
    uint64_t startTime = 0;
    std::string boot;
};

// Names compare as the registry's do, without regard to case.
struct HelperOwnerNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HelperOwnerRecords = std::map<std::string, std::vector<HelperOwnerIdentity>, HelperOwnerNameLess>;
using HelperOwnerNames = std::set<std::string, HelperOwnerNameLess>;

// The identity of the process that the pidfd, opened for that id, holds; none once it has ended.
std::optional<HelperOwnerIdentity> helper_owner_identity(uint32_t processId, int process);
// A pidfd of the process the identity names while it runs; -1 when it has ended.
int helper_owner_reopen(const HelperOwnerIdentity& owner);

// Replaces the owners recorded under the name; none deletes them. 0 or -1.
int helper_owner_record_write(const char* key, const std::string& name,
                              const std::vector<HelperOwnerIdentity>& owners);
// Every owner record under the key. Lines that cannot be read name nobody.
HelperOwnerRecords helper_owner_records_read(const char* key);
// Deletes the owner records under the key but those of the names kept. A module's start writes
// what it keeps over its record and only then lets the others go, so that a service killed at any
// moment of it still knows every owner that runs.
void helper_owner_records_keep(const char* key, const HelperOwnerNames& kept);
