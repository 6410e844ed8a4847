#pragma once

// A client of the service protocol in the test's own process: blocking socket, every read bounded
// (against a hang only).
#include "TestSecretFile.h"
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

class QuillonTestClient {
public:
    static constexpr const char* kSecret = kTestSecret;

    explicit QuillonTestClient(uint16_t port) {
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
    ~QuillonTestClient() { closeNow(); }
    QuillonTestClient(const QuillonTestClient&) = delete;
    QuillonTestClient& operator=(const QuillonTestClient&) = delete;

    void closeNow() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    bool isConnected() const { return connected; }
    int socketFd() const { return fd; }

    // Exactly count bytes, or fewer when the connection ended first.
    std::vector<uint8_t> read(size_t count) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            uint8_t buffer[2048];
            const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }
    // True when the service has closed the connection (end of stream or reset).
    bool waitClosed() {
        uint8_t byte = 0;
        ssize_t got = 0;
        while ((got = recv(fd, &byte, 1, 0)) > 0) {
        }
        return got == 0 || errno == ECONNRESET;
    }
    bool send(const std::vector<uint8_t>& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Reads the challenge and answers it with the secret; the nonce it answered.
    std::vector<uint8_t> authenticate(const char* secret = kSecret) {
        const std::vector<uint8_t> challenge = read(47);
        if (challenge.size() != 47)
            return {};
        const std::vector<uint8_t> nonce(challenge.begin() + 27, challenge.end());
        platform::Sha1Digest digest{};
        platform::sha1({{nonce.data(), nonce.size()}, {secret, std::strlen(secret)}}, digest);
        std::vector<uint8_t> answer = {0x47, 0x00, 0x16, 0x00, 0x14};
        answer.insert(answer.end(), digest.begin(), digest.end());
        send(answer);
        return nonce;
    }

    // One reply frame: header and body.
    std::vector<uint8_t> readFrame() {
        std::vector<uint8_t> frame = read(3);
        if (frame.size() < 3)
            return {};
        const std::vector<uint8_t> body = read(static_cast<size_t>(frame[1]) << 8 | frame[2]);
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }

    // A frame of the type with the body bytes given.
    static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(body.size() >> 8),
                                      static_cast<uint8_t>(body.size())};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    }
    static std::vector<uint8_t> idBody(uint32_t id) {
        return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id)};
    }
    // The reply the service gives a request it does not serve.
    static std::vector<uint8_t> refusedReply(uint32_t id) {
        std::vector<uint8_t> reply = frame(0x07, idBody(id));
        reply[2] = 0x08;
        reply.insert(reply.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        return reply;
    }

private:
    int fd = -1;
    bool connected = false;
};
