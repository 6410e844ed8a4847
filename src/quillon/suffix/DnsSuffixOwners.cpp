/*
 * Keeps a list of entries, each pairing a suffix with a process and holding a pidfd that turns
 * readable on the event loop when the process ends. Adding and resuming both go through watch;
 * onEnded removes the entry, rewrites the suffix's record and, if no other owner is left, runs the
 * registered callback. Suffixes are compared without regard to letter case.
 */
#include "quillon/suffix/DnsSuffixOwners.h"

#include "base/log/Logger.h"
#include "quillon/address/HelperOwner.h"
#include "quillon/address/HelperOwnerRecord.h"
#include "quillon/core/HelperEvent.h"

#include <event2/event.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <optional>

namespace {

struct SuffixOwner {
    std::string suffix;
    int processId = 0;
    int process = -1; // pidfd
    struct event* ended = nullptr;
    std::optional<HelperOwnerIdentity> identity;

    // The event goes first: it must leave the loop before the descriptor it watches is closed.
    ~SuffixOwner() {
        if (ended != nullptr)
            event_free(ended);
        if (process >= 0)
            close(process);
    }
};

// A std::list, because each event holds a pointer to its entry, which must not move when others
// come or go.
std::list<SuffixOwner>& owners() {
    static std::list<SuffixOwner> list;
    return list;
}

DnsSuffixOwnerEnded endCallback = nullptr;

bool sameSuffix(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool owns(const std::string& suffix) {
    return std::any_of(owners().begin(), owners().end(),
                       [&](const SuffixOwner& owner) { return sameSuffix(owner.suffix, suffix); });
}

// Kept for a start after a crash, which watches them again.
void recordOwners(const std::string& suffix) {
    std::vector<HelperOwnerIdentity> identities;
    for (const SuffixOwner& owner : owners()) {
        // An owner without an identity is watched but left out of the record, so a restart cannot
        // resume it.
        if (sameSuffix(owner.suffix, suffix) && owner.identity)
            identities.push_back(*owner.identity);
    }
    helper_owner_record_write(HELPER_SUFFIX_OWNER_KEY, suffix, identities);
}

void onEnded(evutil_socket_t, short, void* argument) {
    auto* ended = static_cast<SuffixOwner*>(argument);
    // Copied, since removing the entry destroys its string while the record and the callback still
    // need the name.
    const std::string suffix = ended->suffix;
    LOG_AT(4, "DNS SUFFIX: OWNER (%d) OF %s ENDED", ended->processId, suffix.c_str());
    owners().remove_if([ended](const SuffixOwner& owner) { return &owner == ended; });
    recordOwners(suffix);
    // With owners 100 and 200, the end of 100 only shortens the record; the end of 200 then runs
    // the callback.
    if (!owns(suffix) && endCallback != nullptr)
        endCallback(suffix);
}

// Watches the process through its pidfd, which the owner takes over; false when it cannot.
bool watch(const std::string& suffix, int processId, int process) {
    SuffixOwner& owner = owners().emplace_back();
    owner.suffix = suffix;
    owner.processId = processId;
    owner.process = process;
    owner.identity = helper_owner_identity(static_cast<uint32_t>(processId), process);
    event_base* base = helper_event_base();
    if (owner.process >= 0 && base != nullptr)
        owner.ended = event_new(base, owner.process, EV_READ, onEnded, &owner);
    if (owner.ended == nullptr || event_add(owner.ended, nullptr) != 0) {
        LOG_AT(1, "DNS SUFFIX: COULD NOT WATCH PROCESS %d", processId);
        // The destructor closes the pidfd, so a failed watch leaves nothing open.
        owners().pop_back();
        return false;
    }
    return true;
}

} // namespace

void helper_dns_suffix_owners_on_end(DnsSuffixOwnerEnded callback) {
    endCallback = callback;
}

bool helper_dns_suffix_owners_add(const std::string& suffix, const std::vector<int>& holders) {
    for (const int processId : holders) {
        if (std::any_of(owners().begin(), owners().end(), [&](const SuffixOwner& owner) {
                return owner.processId == processId && sameSuffix(owner.suffix, suffix);
            }))
            continue;
        const bool watched = watch(suffix, processId, helper_owner_open(static_cast<uint32_t>(processId)));
        // Written after a failed watch too, so the record follows the list; holders watched
        // earlier in this loop stay until the suffix is dropped.
        recordOwners(suffix);
        if (!watched)
            return false;
    }
    return true;
}

bool helper_dns_suffix_owners_resume(const std::string& suffix,
                                     const std::vector<HelperOwnerIdentity>& recorded) {
    for (const HelperOwnerIdentity& owner : recorded) {
        const int process = helper_owner_reopen(owner);
        if (process >= 0 && watch(suffix, static_cast<int>(owner.processId), process))
            LOG_AT(3, "DNS SUFFIX: %s STAYS WITH RUNNING PROCESS %u", suffix.c_str(), owner.processId);
    }
    // Rewrites the record from the list, which sheds the owners that could not be watched again.
    recordOwners(suffix);
    return owns(suffix);
}

bool helper_dns_suffix_owned_by(const std::string& suffix, const std::vector<int>& holders) {
    bool owned = false;
    for (const SuffixOwner& owner : owners()) {
        if (!sameSuffix(owner.suffix, suffix))
            continue;
        // From here on a match is required: owner 100 against holder 200 alone gives false, while
        // a suffix without owners gives true.
        owned = true;
        if (helper_owner_holds(holders, static_cast<uint32_t>(owner.processId)))
            return true;
    }
    return !owned;
}

void helper_dns_suffix_owners_drop(const std::string& suffix) {
    owners().remove_if([&](const SuffixOwner& owner) { return sameSuffix(owner.suffix, suffix); });
    helper_owner_record_write(HELPER_SUFFIX_OWNER_KEY, suffix, {});
}

void helper_dns_suffix_owners_clear() {
    // The names come from the list, so the records are emptied before it is.
    for (const SuffixOwner& owner : owners())
        helper_owner_record_write(HELPER_SUFFIX_OWNER_KEY, owner.suffix, {});
    owners().clear();
}
