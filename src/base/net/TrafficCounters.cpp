/*
 * Counts a tunnel's bytes and connections and holds its address, locking anew for each call. Two
 * getters called in a row can therefore show values from different moments.
 */
#include "base/net/TrafficCounters.h"

#include "base/threads/ScopedLock.h"

uint32_t TrafficCounters::getConnectionCount() const {
    ScopedLock guard(&lock);
    return connectionCount;
}

uint32_t TrafficCounters::getAcquiredAddress() const {
    ScopedLock guard(&lock);
    return acquiredAddress;
}

uint64_t TrafficCounters::getBytesReceived() const {
    ScopedLock guard(&lock);
    return bytesReceived;
}

uint64_t TrafficCounters::getBytesSent() const {
    ScopedLock guard(&lock);
    return bytesSent;
}

void TrafficCounters::incrementConnectionCount() {
    ScopedLock guard(&lock);
    // The increment reads and then writes, so without the lock two threads could lose a count.
    ++connectionCount;
}

void TrafficCounters::resetConnectionCount() {
    ScopedLock guard(&lock);
    connectionCount = 0;
}

void TrafficCounters::setAcquiredAddress(uint32_t networkOrderAddress) {
    ScopedLock guard(&lock);
    acquiredAddress = networkOrderAddress;
}

void TrafficCounters::addBytesReceived(uint64_t n) {
    ScopedLock guard(&lock);
    bytesReceived += n;
}

void TrafficCounters::addBytesSent(uint64_t n) {
    ScopedLock guard(&lock);
    bytesSent += n;
}

TrafficCounters& TrafficCounters::operator+=(const TrafficCounters& other) {
    ScopedLock own(&lock);
    // Both locks stay held until the return, so the other record's fields are read as one
    // consistent set.
    ScopedLock theirs(&other.lock);
    bytesReceived += other.bytesReceived;
    bytesSent += other.bytesSent;
    connectionCount += other.connectionCount;
    // Summing records with the addresses 0, A and 0 leaves A; when several have one, the last
    // added wins.
    if (other.acquiredAddress != 0)
        acquiredAddress = other.acquiredAddress;
    return *this;
}
