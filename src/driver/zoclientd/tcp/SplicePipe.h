#pragma once

// One direction of a relayed connection: a pipe between two sockets that splice(2) fills from
// the one and drains into the other, so the bytes never reach the daemon's memory. The pipe is
// the direction's whole buffer: once it is full the relay stops reading the source until the
// destination takes some.

#include <cstddef>
#include <sys/types.h>

namespace zoclientd {

class SplicePipe {
public:
    enum class Result { Moved, Again, End, Failed };

    SplicePipe() = default;
    ~SplicePipe();
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    // False with errno when no pipe could be made.
    bool open();
    // From the socket into the pipe, as much as it has room for; End at the source's end of
    // stream; Failed with errno.
    Result fill(int from, size_t& moved);
    // From the pipe into the socket, as much as it takes.
    Result drain(int to, size_t& moved);

    size_t held() const { return bytes; }
    // The pipe counts pages, not bytes: a source that sent in small pieces fills it before its
    // byte count says so. It is then full until the next drain moves something.
    bool full() const { return bytes >= capacity || stalled; }

private:
    int ends[2] = {-1, -1};
    size_t bytes = 0;
    size_t capacity = 0;
    bool stalled = false;
};

} // namespace zoclientd
