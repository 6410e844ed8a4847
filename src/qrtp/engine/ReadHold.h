#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {
class EventWaker;
}

// Stops an engine thread's reading of its Access Point while what its records go to can take no
// more (the process's budget for slow local programs is spent and not yet spilled): the Access
// Point's records then wait in the connection, whose window slows the Access Point as a slow
// reader's window slows a sender, instead of piling up in memory. Engaged on the engine thread
// (in a receiver's call); released from any thread, which wakes the engine.
class ReadHold {
public:
    explicit ReadHold(platform::EventWaker* wake) : wake(wake) {}
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

    // The hold of the engine whose thread calls; null on any other thread.
    static std::shared_ptr<ReadHold> ofThisThread();
    // The engine thread names its hold at its start, and clears it at its end.
    static void setForThisThread(std::shared_ptr<ReadHold> hold);

    void engage() { held = true; }
    bool engaged() const { return held.load(); }
    void release();
    // The engine goes: a later release wakes nothing.
    void detach();

private:
    std::atomic<bool> held{false};
    std::mutex mutex; // guards wake
    platform::EventWaker* wake;
};
