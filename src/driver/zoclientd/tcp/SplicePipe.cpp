/*
 * Moves bytes between two sockets through a non-blocking pipe and tracks how many are inside. fill
 * adds to that count and drain takes from it, so nothing else may read or write the pipe.
 */
#include "driver/zoclientd/tcp/SplicePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zoclientd {

SplicePipe::~SplicePipe() {
    for (int end : ends)
        if (end >= 0)
            close(end);
}

bool SplicePipe::open() {
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    const int size = fcntl(ends[0], F_GETPIPE_SZ);
    capacity = size > 0 ? static_cast<size_t>(size) : 65536;
    return true;
}

SplicePipe::Result SplicePipe::fill(int from, size_t& moved) {
    moved = 0;
    // This also keeps the request above zero: a splice of 0 bytes returns 0 and would pass for the
    // end of the stream.
    if (full())
        return Result::Again;
    const ssize_t count =
        splice(from, nullptr, ends[1], nullptr, capacity - bytes, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count > 0) {
        moved = static_cast<size_t>(count);
        bytes += moved;
        return Result::Moved;
    }
    // The pipe may still hold bytes at this point; drain goes on delivering them.
    if (count == 0)
        return Result::End;
    if (errno != EAGAIN && errno != EINTR)
        return Result::Failed;
    // An empty pipe has room: the socket had nothing.
    stalled = errno == EAGAIN && bytes != 0;
    return Result::Again;
}

SplicePipe::Result SplicePipe::drain(int to, size_t& moved) {
    moved = 0;
    if (bytes == 0)
        return Result::Again;
    const ssize_t count = splice(ends[0], nullptr, to, nullptr, bytes, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count > 0) {
        moved = static_cast<size_t>(count);
        bytes -= moved;
        stalled = false;
        return Result::Moved;
    }
    // A return of 0 sets no errno, so one is supplied for the Failed result.
    if (count == 0)
        errno = EIO;
    return count < 0 && (errno == EAGAIN || errno == EINTR) ? Result::Again : Result::Failed;
}

} // namespace zoclientd
