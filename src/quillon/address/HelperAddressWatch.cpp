/*
 * Ties each added address to the life of a client process through one libevent event on its pidfd.
 * The event fires when the process ends, which removes the watch and then the address, or when the
 * period passes, which only arms it again. A list owns the watches, and taking an entry out of it
 * frees the event, the pidfd and the watch together. The list has no lock, so calls belong on the
 * event-loop thread.
 */
#include "quillon/address/HelperAddressWatch.h"

#include "base/log/Logger.h"
#include "quillon/address/HelperAddress.h"
#include "quillon/core/HelperEvent.h"

#include <event2/event.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>

namespace {

struct WatchDeleter {
    void operator()(ProcessWatch* watch) const {
        // The event goes before the descriptor it refers to, so the loop never holds an event on a
        // closed or reused number.
        if (watch->timer != nullptr)
            event_free(watch->timer);
        if (watch->process >= 0)
            close(watch->process);
        delete watch;
    }
};
using OwnedWatch = std::unique_ptr<ProcessWatch, WatchDeleter>;

std::list<OwnedWatch>& watches() {
    static std::list<OwnedWatch> list;
    return list;
}

// The event is not persistent, so it has to be added again after each time-out.
bool armWatch(ProcessWatch* watch) {
    const timeval period{HELPER_ADDRESS_WATCH_PERIOD_S, 0};
    return event_add(watch->timer, &period) == 0;
}

} // namespace

int helper_address_watch(uint32_t processId, int process, uint32_t address, uint32_t nteContext) {
    OwnedWatch watch(new ProcessWatch);
    watch->processId = processId;
    watch->process = process;
    watch->address = address;
    watch->nteContext = nteContext;
    event_base* base = helper_event_base();
    if (base == nullptr || process < 0) {
        LOG_AT(1, "ADDRESS: COULD NOT ADD NEW EVENT");
        return 0;
    }
    // The callback gets a plain pointer. It stays valid when the unique_ptr moves into the list,
    // as the watch itself does not move.
    watch->timer = event_new(base, watch->process, EV_READ, helper_address_watch_cb, watch.get());
    if (watch->timer == nullptr || !armWatch(watch.get())) {
        LOG_AT(1, "ADDRESS: COULD NOT ADD NEW EVENT");
        return 0;
    }
    watches().push_back(std::move(watch));
    return 1;
}

void helper_address_watch_cb(int, short what, void* arg) {
    auto* watch = static_cast<ProcessWatch*>(arg);
    // No read means a time-out. A process that ends 2 seconds into the 5-second period is reported
    // then, not at the next check.
    if ((what & EV_READ) == 0) {
        LOG_AT(5, "ADDRESS: PROCESS (%d) IS ALREADY RUNNING", static_cast<int>(watch->processId));
        if (!armWatch(watch))
            LOG_AT(1, "ADDRESS: COULD NOT ADD NEW EVENT");
        return;
    }
    LOG_AT(4, "ADDRESS: FOUND DEAD PROCESS, RELEASE IP");
    // Copied first, because unwatching frees the watch. If the deletion then fails, the registry
    // record is left for a later sweep.
    const uint32_t nteContext = watch->nteContext;
    const uint32_t address = watch->address;
    helper_address_unwatch_entry(watch);
    helper_address_remove(nteContext, address);
}

int helper_address_unwatch(uint32_t nteContext, uint32_t address) {
    auto& list = watches();
    const auto found = std::find_if(list.begin(), list.end(), [&](const OwnedWatch& watch) {
        return watch->nteContext == nteContext && watch->address == address;
    });
    if (found == list.end())
        return 0;
    helper_address_unwatch_entry(found->get());
    return 1;
}

// Compares pointers without following them, so one that is not in the list has no effect. Once an
// entry is erased, the caller's pointer is dead.
void helper_address_unwatch_entry(ProcessWatch* watch) {
    auto& list = watches();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [watch](const OwnedWatch& entry) { return entry.get() == watch; });
    if (found == list.end())
        return;
    list.erase(found);
}

ProcessWatch* helper_address_watch_of(uint32_t address) {
    for (const OwnedWatch& watch : watches()) {
        if (watch->address == address)
            return watch.get();
    }
    return nullptr;
}

// Loops that empty the list call this until it gives null, so each pass must unwatch the entry it
// got.
ProcessWatch* helper_address_watch_first() {
    return watches().empty() ? nullptr : watches().front().get();
}

unsigned helper_address_watch_count() {
    return static_cast<unsigned>(watches().size());
}
