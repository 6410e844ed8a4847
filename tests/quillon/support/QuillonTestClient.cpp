/*
 * Speaks the service's framed protocol over one loopback TCP connection. A frame is a type byte, a
 * two-byte length with the high byte first, and the body; readFrame takes one off the stream and
 * frame builds one. authenticate has to come first on a new connection, because it expects the
 * challenge as the next bytes to read.
 */
#include "quillon/support/QuillonTestClient.h"

#include "fixtures/privileged/TestSecretFile.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/QRTPMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

QuillonTestClient::QuillonTestClient(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void QuillonTestClient::closeNow() {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::vector<uint8_t> QuillonTestClient::read(size_t count) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
        uint8_t buffer[2048];
        // Asking for no more than is still missing leaves the next frame's bytes in the socket:
        // read(3000) asks for 2048 at most, then for the rest.
        const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

bool QuillonTestClient::waitClosed() {
    uint8_t byte = 0;
    ssize_t got = 0;
    // Bytes sent before the close are dropped. A receive timeout also ends the loop, but with
    // another errno, so it gives false.
    while ((got = recv(fd, &byte, 1, 0)) > 0) {
    }
    return got == 0 || errno == ECONNRESET;
}

bool QuillonTestClient::send(const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> QuillonTestClient::authenticate(const char* secret) {
    const std::vector<uint8_t> challenge = read(47);
    if (challenge.size() != 47)
        return {};
    // The last 20 of the 47 bytes are the nonce; the digest covers it followed by the secret
    // without its terminating zero.
    const std::vector<uint8_t> nonce(challenge.begin() + 27, challenge.end());
    platform::Sha1Digest digest{};
    platform::sha1({{nonce.data(), nonce.size()}, {secret, std::strlen(secret)}}, digest);
    // The length 0x0016 is 22: two bytes holding the digest's size, 0x0014, and the 20 digest
    // bytes.
    std::vector<uint8_t> answer = {0x47, 0x00, 0x16, 0x00, 0x14};
    answer.insert(answer.end(), digest.begin(), digest.end());
    send(answer);
    return nonce;
}

std::vector<uint8_t> QuillonTestClient::readFrame() {
    std::vector<uint8_t> frame = read(3);
    if (frame.size() < 3)
        return {};
    const std::vector<uint8_t> body = read(static_cast<size_t>(frame[1]) << 8 | frame[2]);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::vector<uint8_t> QuillonTestClient::frame(uint8_t type, const std::vector<uint8_t>& body) {
    // A body of 300 bytes gives the length bytes 0x01 and 0x2C; above 65535 the length no longer
    // fits.
    std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(body.size() >> 8),
                                  static_cast<uint8_t>(body.size())};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<uint8_t> QuillonTestClient::idBody(uint32_t id) {
    return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id)};
}

std::vector<uint8_t> QuillonTestClient::refusedReply(uint32_t id) {
    std::vector<uint8_t> reply = frame(0x07, idBody(id));
    // frame wrote length 4 for the id alone; the four bytes appended below make it 8, so the reply
    // has 11 bytes.
    reply[2] = 0x08;
    reply.insert(reply.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    return reply;
}
