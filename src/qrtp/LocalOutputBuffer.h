#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes from the Access Point waiting for a local socket that has not taken them yet. The engine
// thread appends, the thread that owns the socket writes; the owner's lock guards every call. The
// bytes of next() stay where they are until commit(): appends go behind them, so the owner may
// write them with its lock let go. It holds no memory while empty, so idle connections cost
// nothing.
class LocalOutputBuffer {
public:
    // At the bound the connection is ended (a local program that reads slower than its Access
    // Point sends, or not at all, must not take the process's memory).
    static constexpr size_t CAPACITY = 8 * 1024 * 1024;

    enum class Result { Drained, Waiting, Failed };

    struct Span {
        const uint8_t* data;
        size_t size;
    };

    // now: monotonic milliseconds. False, keeping nothing, when the bytes would pass CAPACITY.
    bool append(const uint8_t* data, size_t size, int64_t now);
    // The bytes to write next, in order; empty when there are none. Only the owner calls it, and
    // clear(), so the bytes are not moved or freed before its commit().
    Span next();
    // sent bytes of next() were written.
    void commit(size_t sent);
    // Writes what the socket takes without waiting, under the lock; Failed sets error (the bytes
    // are kept).
    Result writeTo(int socket, uint32_t& error);
    void clear();

    bool empty() const { return size() == 0; }
    size_t size() const { return writing.size() - start + queued.size(); }
    // Since when bytes have been waiting without the buffer ever running empty: partial writes do
    // not move it, so a reader that takes a trickle is still bounded. 0 while empty.
    int64_t waitingSince() const { return since; }
    // The socket could not be written before now (no socket yet): the wait counts from here.
    void restartWait(int64_t now);

private:
    std::vector<uint8_t> writing; // handed out by next(); appends never touch it
    size_t start = 0;             // bytes of writing before it are written
    std::vector<uint8_t> queued;  // appended behind writing
    int64_t since = 0;
};
