/*
 * Creates the one dispatcher on first use and starts its thread at most once. start returns true
 * only for the call that started the thread; a repeated call and a failure both give false.
 */
#include "base/UserCommunication.h"

#include "base/IThreadFactory.h"
#include "base/ScopedLock.h"
#include "base/StaticMutex.h"
#include "base/ThreadFactory.h"

namespace usercomm {

namespace {

constinit StaticMutex startMutex;

} // namespace

UserCommunication::UserCommunication() : loop(new UserCommunicationLoop) {}

UserCommunication& UserCommunication::instance() {
    // Deliberately never destroyed.
    static UserCommunication* const dispatcher = new UserCommunication;
    return *dispatcher;
}

bool UserCommunication::start() {
    UserCommunication& dispatcher = instance();
    // Held through check, creation and store, so two callers cannot both start a thread.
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
    // Stored only after a successful start, so a failed attempt can be repeated.
    dispatcher.thread = created;
    return true;
}

} // namespace usercomm
