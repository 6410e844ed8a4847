#pragma once

// A client of the service protocol in the test's own process: blocking socket, every read bounded
// (against a hang only).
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

class QuillonTestClient {
public:
    static constexpr const char* kSecret = kTestSecret;

    explicit QuillonTestClient(uint16_t port);
    ~QuillonTestClient() { closeNow(); }
    QuillonTestClient(const QuillonTestClient&) = delete;
    QuillonTestClient& operator=(const QuillonTestClient&) = delete;

    void closeNow();
    bool isConnected() const { return connected; }
    int socketFd() const { return fd; }

    // Exactly count bytes, or fewer when the connection ended first.
    std::vector<uint8_t> read(size_t count);
    // True when the service has closed the connection (end of stream or reset).
    bool waitClosed();
    bool send(const std::vector<uint8_t>& bytes);

    // Reads the challenge and answers it with the secret; the nonce it answered.
    std::vector<uint8_t> authenticate(const char* secret = kSecret);

    // One reply frame: header and body.
    std::vector<uint8_t> readFrame();

    // A frame of the type with the body bytes given.
    static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body);
    static std::vector<uint8_t> idBody(uint32_t id);
    // The reply the service gives a request it does not serve.
    static std::vector<uint8_t> refusedReply(uint32_t id);

private:
    int fd = -1;
    bool connected = false;
};
