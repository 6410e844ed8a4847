#pragma once

#include "base/objects/QueueEntry.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunicationLoop.h"
#include "base/threads/IThread.h"

namespace usercomm {

// The program's one work dispatcher. It is started once and never stopped; its thread ends with
// the process. The object is made on first use and never destroyed, so the running dispatcher
// never meets a destroyed static at exit.
class UserCommunication {
public:
    // Starts the dispatcher thread; false when it was started before or cannot be started.
    static bool start();

    // Jobs posted before start() wait until it.
    template <class T> static void post(const Reference<T>& message, QueueEntry::Handler handler) {
        instance().loop->post(message, handler);
    }

    // Drops message (result false) when a queued or running job of class T is the same by isSame.
    template <class T, class Same>
    requires std::predicate<Same&, T*, T*>
    static bool postUnique(const Reference<T>& message, QueueEntry::Handler handler, Same isSame) {
        return instance().loop->postUnique(message, handler, isSame);
    }

    // Returns once every job posted before the call has been handled: an owner of what queued jobs
    // refer to calls it before it goes. At once on the dispatcher's own thread, or when the
    // dispatcher was never started.
    static void waitForEarlierJobs();

private:
    UserCommunication();
    static UserCommunication& instance();

    Reference<zo::soft::IThread> thread; // set once, under the start lock
    const Reference<UserCommunicationLoop> loop;
};

} // namespace usercomm
