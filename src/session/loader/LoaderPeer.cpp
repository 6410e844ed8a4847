/*
 * Gathers a request piece by piece from a non-blocking socket into one fixed buffer, then reuses
 * that buffer for later control messages. The received count ties the steps together: readRequest
 * adds to it, holdsNamedLoad judges just that many bytes, and clear wipes that many and resets it.
 */
#include "session/loader/LoaderPeer.h"

#include "platform/files/SecureWipe.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "session/loader/LoaderLoadRequest.h"

namespace {} // namespace

LoaderPeer::LoaderPeer(int socket, int64_t deadline) : fd(socket), requestDeadline(deadline) {}

LoaderPeer::~LoaderPeer() {
    close();
    clear();
}

LoaderPeer::Read LoaderPeer::readRequest() {
    uint32_t error = 0;
    const int got = platform::receiveNow(fd, buffer.data() + received, loader::kMaxMessage - received, error);
    if (got < 0)
        return error == loader::kWouldBlock ? Read::Waiting : Read::Closed;
    if (got == 0)
        return received > 0 ? Read::Complete : Read::Closed;
    received += static_cast<std::size_t>(got);
    if (received == loader::kMaxMessage)
        return Read::Complete;
    if (received < loader::kHeaderSize)
        return Read::Waiting;
    // Bytes 0x01 0x2C give 300, so the request is complete once 303 bytes are in; the header check
    // above ensures that both length bytes have arrived.
    const std::size_t length = static_cast<std::size_t>(buffer[1] << 8 | buffer[2]);
    if (received >= loader::kHeaderSize + length ||
        LoaderLoadRequest::holdsNamedLoad(buffer.data(), received, true))
        return Read::Complete;
    return Read::Waiting;
}

bool LoaderPeer::holdsNamedLoad() const {
    return LoaderLoadRequest::holdsNamedLoad(buffer.data(), received, false);
}

LoaderPeer::Read LoaderPeer::readControl() {
    // Control messages do not accumulate: the previous one is gone even when this call then
    // returns Waiting.
    clear();
    uint32_t error = 0;
    const int got = platform::receiveNow(fd, buffer.data(), buffer.size(), error);
    if (got < 0)
        return error == loader::kWouldBlock ? Read::Waiting : Read::Closed;
    if (got == 0)
        return Read::Closed;
    received = static_cast<std::size_t>(got);
    return Read::Complete;
}

void LoaderPeer::clear() {
    // Must come before the reset, since received tells how many bytes to wipe.
    platform::secureWipe(buffer.data(), received);
    received = 0;
}

bool LoaderPeer::send(const uint8_t* bytes, std::size_t count) {
    uint32_t error = 0;
    // A short count is a failure too, although part of the bytes may already have gone out.
    return fd >= 0 && platform::sendNow(fd, bytes, count, error) == static_cast<int>(count);
}

void LoaderPeer::close() {
    if (fd < 0)
        return;
    platform::shutdownSocket(fd, platform::SocketShutdown::Both);
    platform::closeSocket(fd);
    fd = -1;
}
