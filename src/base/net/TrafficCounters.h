#pragma once

#include "base/threads/SimpleMutex.h"

#include <cstdint>

// The locked record of one tunnel's traffic and state. Tunnel threads update it, the status views
// read it from other threads; every operation holds the record's lock throughout.
class TrafficCounters {
public:
    TrafficCounters() = default;
    TrafficCounters(const TrafficCounters&) = delete;
    TrafficCounters& operator=(const TrafficCounters&) = delete;

    uint32_t getConnectionCount() const;
    uint32_t getAcquiredAddress() const; // network byte order; 0 = none
    uint64_t getBytesReceived() const;
    uint64_t getBytesSent() const;

    // There is no decrement: a tunnel counting its live connections resets and counts again.
    void incrementConnectionCount();
    void resetConnectionCount();
    void setAcquiredAddress(uint32_t networkOrderAddress);
    void addBytesReceived(uint64_t n); // wraps at 2^64
    void addBytesSent(uint64_t n);

    // Adds the other record's counts; its address replaces ours only when it has one. Takes our
    // lock before the other's: only sum into a record no other thread touches.
    TrafficCounters& operator+=(const TrafficCounters& other);

private:
    uint32_t connectionCount = 0;
    uint32_t acquiredAddress = 0;
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    mutable SimpleMutex lock;
};
