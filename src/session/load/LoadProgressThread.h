#pragma once

#include "base/threads/Semaphore.h"
#include "base/threads/Thread.h"

#include <cstdint>

class LoadProgressView;

// Runs the modal loop of a load's progress window, so that the window stays responsive while the
// loading thread blocks in fetches and the build. One per load; the window must outlive it.
class LoadProgressThread : public Thread {
public:
    explicit LoadProgressThread(LoadProgressView& window) : window(window) {}

    void run() override;
    // Once the loop has ended: true, else false after timeoutMs. Loading thread only.
    bool waitForEnd(int64_t timeoutMs);

private:
    LoadProgressView& window;
    Semaphore ended{0};
    bool endSeen = false;
};
