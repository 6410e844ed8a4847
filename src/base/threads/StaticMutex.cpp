/*
 * Maps each call to one critical section call, keeping no state besides it.
 */
#include "base/threads/StaticMutex.h"

void StaticMutex::lock() {
    section.enter();
}

void StaticMutex::unlock() {
    section.leave();
}

bool StaticMutex::tryLock() {
    return section.tryEnter();
}
