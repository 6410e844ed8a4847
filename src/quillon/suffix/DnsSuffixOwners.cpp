#include "quillon/suffix/DnsSuffixOwners.h"

#include "base/log/Logger.h"
#include "quillon/address/HelperOwner.h"
#include "quillon/core/HelperEvent.h"

#include <event2/event.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <list>

namespace {

struct SuffixOwner {
    std::string suffix;
    int processId = 0;
    int process = -1; // pidfd
    struct event* ended = nullptr;

    ~SuffixOwner() {
        if (ended != nullptr)
            event_free(ended);
        if (process >= 0)
            close(process);
    }
};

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

void onEnded(evutil_socket_t, short, void* argument) {
    auto* ended = static_cast<SuffixOwner*>(argument);
    const std::string suffix = ended->suffix;
    LOG_AT(4, "DNS SUFFIX: OWNER (%d) OF %s ENDED", ended->processId, suffix.c_str());
    owners().remove_if([ended](const SuffixOwner& owner) { return &owner == ended; });
    if (!owns(suffix) && endCallback != nullptr)
        endCallback(suffix);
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
        SuffixOwner& owner = owners().emplace_back();
        owner.suffix = suffix;
        owner.processId = processId;
        owner.process = helper_owner_open(static_cast<uint32_t>(processId));
        event_base* base = helper_event_base();
        if (owner.process >= 0 && base != nullptr)
            owner.ended = event_new(base, owner.process, EV_READ, onEnded, &owner);
        if (owner.ended == nullptr || event_add(owner.ended, nullptr) != 0) {
            LOG_AT(1, "DNS SUFFIX: COULD NOT WATCH PROCESS %d", processId);
            owners().pop_back();
            return false;
        }
    }
    return true;
}

bool helper_dns_suffix_owned_by(const std::string& suffix, const std::vector<int>& holders) {
    bool owned = false;
    for (const SuffixOwner& owner : owners()) {
        if (!sameSuffix(owner.suffix, suffix))
            continue;
        owned = true;
        if (helper_owner_holds(holders, static_cast<uint32_t>(owner.processId)))
            return true;
    }
    return !owned;
}

void helper_dns_suffix_owners_drop(const std::string& suffix) {
    owners().remove_if([&](const SuffixOwner& owner) { return sameSuffix(owner.suffix, suffix); });
}

void helper_dns_suffix_owners_clear() {
    owners().clear();
}
