#pragma once

// The time base of the shim's timers. It keeps the queue of set timers and runs the DPC of each
// one that expires, at dispatch level and without its own lock held (a DPC may set timers again).
// A SimulatedClock runs them when a test advances it; a RealClock runs them on a thread of its own.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kshim {

struct KTimer;
struct KDpc;

class KClock {
public:
    virtual ~KClock() = default;
    // 100-ns units since an arbitrary start; never goes back.
    virtual int64_t now() = 0;
    // Returns once no DPC of this clock runs in another thread.
    virtual void flushDpcs() {}

    bool insert(KTimer* timer, int64_t dueTime, KDpc* dpc);
    bool remove(KTimer* timer);
    size_t pendingTimers();
    bool isSignalled(const KTimer* timer);

    // The clock new timers bind to: the process's real clock unless a test installed another.
    static KClock& current();
    // The process's real clock, whatever a test installed.
    static KClock& system();
    // nullptr puts the real clock back. Tests only, while no timer is set.
    static void install(KClock* clock);

protected:
    // Called without the lock whenever a timer was set to dueTime, which may be earlier than the
    // earliest before.
    virtual void queueChanged(int64_t) {}
    std::optional<int64_t> earliestDueTime();
    // Takes the earliest timer due at or before `time` off the queue and runs its DPC; false when
    // none is due.
    bool fireOneDueBy(int64_t time);

private:
    std::mutex mutex;
    std::map<std::pair<int64_t, uint64_t>, KTimer*> queue;
    uint64_t insertions = 0;
};

} // namespace kshim
