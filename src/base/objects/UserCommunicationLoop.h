#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/QueueEntry.h"
#include "base/objects/Reference.h"
#include "base/threads/IThreadRoutine.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/Semaphore.h"
#include "base/threads/SimpleMutex.h"

#include <concepts>
#include <cstddef>
#include <list>
#include <typeinfo>

namespace usercomm {

// The routine of a work-dispatcher thread: runs queued jobs one at a time, in posting order,
// outside the queue lock. A job stays at the front of the queue until its handler returns, so
// postUnique also sees the one being handled.
class UserCommunicationLoop : public zo::soft::IThreadRoutine {
public:
    UserCommunicationLoop();

    void run() override;

    // Queues {T, message, handler} behind every job already queued.
    template <class T> void post(const Reference<T>& message, QueueEntry::Handler handler) {
        ScopedLock guard(&lock);
        append(typeid(T), message, handler);
    }

    // As post, unless a queued job of class T (the one being handled included) is the same as
    // message by isSame(queued, message); then nothing is queued and the result is false.
    template <class T, class Same>
    requires std::predicate<Same&, T*, T*>
    bool postUnique(const Reference<T>& message, QueueEntry::Handler handler, Same isSame) {
        ScopedLock guard(&lock);
        for (const QueueEntry& entry : queue) {
            if (entry.type == typeid(T) && isSame(static_cast<T*>(entry.message.get()), message.get()))
                return false;
        }
        append(typeid(T), message, handler);
        return true;
    }

    // Ends run() once the job in hand (if any) has returned; jobs still queued are not run. The
    // program's own dispatcher is never stopped; this is for loops that tests run.
    void requestStop();
    // Jobs queued, the one being handled included.
    size_t queuedJobs();
    // True on the thread that runs this loop.
    bool runsOnThisThread() const;

private:
    void append(const std::type_info& type, const Reference<MultiReferencedObject>& message,
                QueueEntry::Handler handler);
    static void dispatch(QueueEntry& entry);

    std::list<QueueEntry> queue; // guarded by lock, like stop
    SimpleMutex lock;
    Semaphore semaphore;
    bool stop = false;
};

} // namespace usercomm
