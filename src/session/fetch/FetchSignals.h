#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The manual-reset events a configuration fetch waits on: set from the engine thread or the
// dispatcher, waited for by the fetching thread. A set signal stays set until reset().
class FetchSignals {
public:
    enum Signal : unsigned {
        kComplete = 1,   // the reply is complete or an error is stored
        kAuthPrompt = 2, // a login form arrived
        kSyncAck = 4,    // the sync header was acknowledged
    };

    void set(Signal signal);
    // Clears every signal.
    void reset();
    // Waits up to timeoutMs for any of the signals in mask; the set ones among them (0 on time-out).
    unsigned waitAny(unsigned mask, int64_t timeoutMs);
    bool isSet(Signal signal);

private:
    std::mutex mutex;
    std::condition_variable changed;
    unsigned flags = 0;
};
