/*
 * Encodes and decodes the protocol's frames on a stream socket. Sending builds header and text in
 * one buffer and passes it on in a single call. Receiving collects the six header bytes, then
 * takes the body off the socket in pieces, and each wait goes through one helper that also watches
 * the waker. The output arguments are written after the whole frame has been read, so on an error
 * the caller's values stay as they were.
 */
#include "launcher/protocol/LauncherMessage.h"

#include "launcher/protocol/LauncherMessageTypes.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketIo.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPieceRoom = 256;

bool keepsBody(uint16_t type) {
    return type == LAUNCHER_MSG_SCAN_RESULT || type == LAUNCHER_MSG_SCAN_RESULT_ALT;
}

// One read of at most wanted bytes: their count, or 0 with result set.
size_t readPiece(int socket, const platform::EventWaker* waker, char* buffer, size_t wanted, int& result) {
    uint32_t error = 0;
    const platform::WaitResult waited = platform::waitReadable(socket, -1, waker, error);
    if (waited == platform::WaitResult::Woken) {
        result = kLauncherReceiveWoken;
        return 0;
    }
    if (waited != platform::WaitResult::Ready) {
        // A wait that fails without an error number is reported as a closed peer, since a result
        // of 0 would look like a whole frame to the caller.
        result = static_cast<int>(error != 0 ? error : kLauncherPeerClosed);
        return 0;
    }
    const int got = platform::receiveSome(socket, buffer, wanted, error);
    if (got > 0)
        return static_cast<size_t>(got);
    result = got == 0 || error == 0 ? kLauncherPeerClosed : static_cast<int>(error);
    return 0;
}

} // namespace

// Type 5 with the text "abc" goes out as the bytes 00 05 00 00 00 03 61 62 63, and 9 is returned.
int sendLauncherMessage(int socket, uint16_t type, const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size());
    std::string frame = {static_cast<char>(type >> 8),    static_cast<char>(type),
                         static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8),  static_cast<char>(length)};
    frame += text;
    return platform::sendAll(socket, frame.data(), frame.size()) == 0 ? static_cast<int>(frame.size()) : -1;
}

int receiveLauncherMessage(int socket, const platform::EventWaker* waker, std::string& text, uint16_t& type,
                           uint32_t& length) {
    char buffer[kPieceRoom];
    uint8_t header[kLauncherHeaderSize];
    size_t held = 0;
    int result = 0;
    while (held < sizeof header) {
        // A stream may deliver the header in several parts; asking for just what is still lacking
        // keeps body bytes out of it.
        const size_t got = readPiece(socket, waker, buffer, sizeof header - held, result);
        if (got == 0)
            return result;
        std::memcpy(header + held, buffer, got);
        held += got;
    }
    const uint16_t frameType = static_cast<uint16_t>(header[0] << 8 | header[1]);
    const uint32_t frameLength = static_cast<uint32_t>(header[2]) << 24 |
                                 static_cast<uint32_t>(header[3]) << 16 | header[4] << 8 | header[5];
    const bool keep = keepsBody(frameType);
    // Refused before any of the body is read, so the socket is left in the middle of a frame and
    // no further frame can be read from it.
    if (keep && frameLength > kLauncherLargestBody)
        return kLauncherBodyTooLong;
    std::string body;
    bool ended = false;
    for (uint32_t remaining = frameLength; remaining > 0;) {
        const size_t got = readPiece(socket, waker, buffer, std::min<size_t>(kPieceRoom, remaining), result);
        if (got == 0)
            return result;
        remaining -= static_cast<uint32_t>(got);
        // Unwanted bytes are still taken off the socket, because the next frame's header follows
        // directly after them.
        if (!keep || ended)
            continue;
        const size_t kept = strnlen(buffer, got);
        body.append(buffer, kept);
        ended = kept < got;
    }
    text = std::move(body);
    type = frameType;
    // The length the header stated, which is larger than the text's size when the body held a NUL
    // or was dropped.
    length = frameLength;
    return 0;
}
