/*
 * Starts the dispatcher thread and lets callers wait for the jobs queued ahead of them. The stored
 * thread is the sign that the dispatcher runs, and both functions look at it under startMutex.
 * Waiting works by queuing a marker and blocking until the loop reaches it.
 */
#include "base/objects/UserCommunication.h"

#include "base/objects/MultiReferencedObject.h"
#include "base/threads/IThreadFactory.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/Semaphore.h"
#include "base/threads/StaticMutex.h"
#include "base/threads/ThreadFactory.h"

namespace usercomm {

namespace {

constinit StaticMutex startMutex;

// A job that only says it ran: the jobs before it have run too.
class Marker : public MultiReferencedObject {
public:
    static void handle(Reference<MultiReferencedObject>* message) {
        static_cast<Marker*>(message->get())->handled.post();
    }
    Semaphore handled{0};
};

} // namespace

UserCommunication::UserCommunication() : loop(new UserCommunicationLoop) {}

UserCommunication& UserCommunication::instance() {
    // Deliberately never destroyed.
    static UserCommunication* const dispatcher = new UserCommunication;
    return *dispatcher;
}

bool UserCommunication::start() {
    UserCommunication& dispatcher = instance();
    ScopedLock guard(&startMutex);
    if (dispatcher.thread)
        return false;
    Reference<zo::soft::IThreadFactory> factory = getThreadFactory();
    if (!factory)
        return false;
    Reference<zo::soft::IThread> created =
        factory->createThread(Reference<zo::soft::IThreadRoutine>(dispatcher.loop));
    if (!created || !created->start())
        return false;
    // Stored only after a successful start, so a failed attempt leaves thread empty and start can
    // be tried again.
    dispatcher.thread = created;
    return true;
}

void UserCommunication::waitForEarlierJobs() {
    UserCommunication& dispatcher = instance();
    {
        // The lock covers only this look: held during the wait, it would deadlock with a queued
        // job that calls start.
        ScopedLock guard(&startMutex);
        if (!dispatcher.thread)
            return;
    }
    // A job waiting here would block the very thread that has to handle its marker.
    if (dispatcher.loop->runsOnThisThread())
        return;
    // This reference and the queued one both keep the marker alive, so the semaphore outlasts the
    // post call even if this thread wakes and returns first.
    const Reference<Marker> marker(new Marker);
    dispatcher.loop->post(marker, &Marker::handle);
    marker->handled.wait();
}

} // namespace usercomm
