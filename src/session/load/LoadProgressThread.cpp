/*
 * Runs the progress window's modal loop on its own thread and posts a semaphore when the loop
 * ends, even by an exception.
 */
#include "session/load/LoadProgressThread.h"

#include "app/api/dialogs/LoadProgressView.h"

void LoadProgressThread::run() {
    setName("LoadProgress");
    try {
        window.DoModal();
    } catch (...) {
        logEscapedException("Thread");
    }
    ended.post();
}

bool LoadProgressThread::waitForEnd(int64_t timeoutMs) {
    // The end is posted once and a successful wait uses it up, so it is remembered for later
    // calls.
    if (!endSeen)
        endSeen = ended.wait(timeoutMs);
    return endSeen;
}
