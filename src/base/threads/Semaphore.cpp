/*
 * Forwards each call to the native semaphore, whose upper limit is fixed at construction.
 */
#include "base/threads/Semaphore.h"

Semaphore::Semaphore(int32_t initialCount) : semaphore(initialCount, maximumCount) {}

void Semaphore::post() {
    semaphore.post();
}

void Semaphore::wait() {
    semaphore.wait();
}

bool Semaphore::wait(int64_t timeoutMs) {
    return semaphore.wait(timeoutMs);
}
