#include "qrtp/LocalOutputBuffer.h"

#include "platform/SocketIo.h"

#include <utility>

bool LocalOutputBuffer::append(const uint8_t* data, size_t size, int64_t now) {
    if (size > CAPACITY - this->size())
        return false;
    if (empty()) {
        clear();
        since = now;
    } else if (start >= bytes.size() / 2) {
        // The written front is dropped before the buffer grows again.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

LocalOutputBuffer::Result LocalOutputBuffer::writeTo(int socket, uint32_t& error) {
    while (!empty()) {
        const int sent = platform::sendNow(socket, bytes.data() + start, size(), error);
        if (sent < 0)
            return Result::Failed;
        if (sent == 0)
            return Result::Waiting;
        start += static_cast<size_t>(sent);
    }
    clear();
    return Result::Drained;
}

void LocalOutputBuffer::clear() {
    std::vector<uint8_t>().swap(bytes);
    start = 0;
    since = 0;
}

void LocalOutputBuffer::restartWait(int64_t now) {
    if (!empty())
        since = now;
}
