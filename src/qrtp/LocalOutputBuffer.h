#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes from the Access Point waiting for a local socket that has not taken them yet. The engine
// thread appends, the thread that owns the socket writes; the owner's lock guards both. It holds
// no memory while empty, so idle connections cost nothing.
class LocalOutputBuffer {
public:
    // At the bound the connection is ended (a local program that reads slower than its Access
    // Point sends, or not at all, must not take the process's memory).
    static constexpr size_t CAPACITY = 8 * 1024 * 1024;

    enum class Result { Drained, Waiting, Failed };

    // now: monotonic milliseconds. False, keeping nothing, when the bytes would pass CAPACITY.
    bool append(const uint8_t* data, size_t size, int64_t now);
    // Writes what the socket takes without waiting; Failed sets error (the bytes are kept).
    Result writeTo(int socket, uint32_t& error);
    void clear();

    bool empty() const { return start == bytes.size(); }
    size_t size() const { return bytes.size() - start; }
    // Since when bytes have been waiting without the buffer ever running empty: partial writes do
    // not move it, so a reader that takes a trickle is still bounded. 0 while empty.
    int64_t waitingSince() const { return since; }
    // The socket could not be written before now (no socket yet): the wait counts from here.
    void restartWait(int64_t now);

private:
    std::vector<uint8_t> bytes;
    size_t start = 0; // bytes before it are written
    int64_t since = 0;
};
