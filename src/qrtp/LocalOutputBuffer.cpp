/*
 * Buffers bytes for a socket in two vectors: append fills one while next hands out the unsent rest
 * of the other, so appending does not move bytes already handed out. Each commit advances start
 * past what was sent.
 */
#include "qrtp/LocalOutputBuffer.h"

#include "platform/SocketIo.h"

#include <utility>

bool LocalOutputBuffer::append(const uint8_t* data, size_t size, int64_t now) {
    // All or nothing; comparing with the room left avoids a sum that could wrap.
    if (size > CAPACITY - this->size())
        return false;
    if (empty())
        since = now;
    queued.insert(queued.end(), data, data + size);
    return true;
}

LocalOutputBuffer::Span LocalOutputBuffer::next() {
    if (start == writing.size() && !queued.empty()) {
        // Every byte handed out before is written: the queue becomes what is written next, with
        // no copy.
        writing.swap(queued);
        queued.clear();
        start = 0;
    }
    return {writing.data() + start, writing.size() - start};
}

void LocalOutputBuffer::commit(size_t sent) {
    // With 10 bytes handed out and 4 sent, the next span holds the remaining 6.
    start += sent;
    if (empty())
        clear();
}

LocalOutputBuffer::Result LocalOutputBuffer::writeTo(int socket, uint32_t& error) {
    for (Span span = next(); span.size > 0; span = next()) {
        const int sent = platform::sendNow(socket, span.data, span.size, error);
        if (sent < 0)
            return Result::Failed;
        // Unsent bytes stay queued for a later call.
        if (sent == 0)
            return Result::Waiting;
        commit(static_cast<size_t>(sent));
    }
    return Result::Drained;
}

void LocalOutputBuffer::clear() {
    // Swapping with a temporary gives the memory back; the vector's own clear would keep it.
    std::vector<uint8_t>().swap(writing);
    std::vector<uint8_t>().swap(queued);
    start = 0;
    since = 0;
}

void LocalOutputBuffer::restartWait(int64_t now) {
    if (!empty())
        since = now;
}
