#pragma once

#include <functional>
#include <thread>

// The end of the desktop session (SIGTERM, SIGHUP) and an interrupt (SIGINT) as the application
// sees them: never handled in a signal handler, but read from a signalfd by a thread of this
// object, which hands each to onSignal. The signals must be blocked in every thread, so
// blockInEveryThread() comes first in main, before any thread starts.
class EndSessionSignals {
public:
    static void blockInEveryThread();

    explicit EndSessionSignals(std::function<void(int signal)> onSignal);
    ~EndSessionSignals();
    EndSessionSignals(const EndSessionSignals&) = delete;
    EndSessionSignals& operator=(const EndSessionSignals&) = delete;

    bool watching() const { return signals >= 0; }

private:
    void watch();

    std::function<void(int)> onSignal;
    int signals = -1;
    int stop = -1; // eventfd: wakes the watcher to end
    std::thread watcher;
};
