// test-label: net
// An Access Point that takes the TCP connection and never answers the TLS handshake: the user is
// told, after the time-out, that the handshake got no answer.
#include "qrtp/tls/SSLSocketNative.h"

#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int kInjectedHandshakeTimeoutMs = 300;

// A loopback listener whose connections the kernel completes and nobody ever reads or answers.
class SilentListener {
public:
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    uint16_t port = 0;
};

TEST(SSLSocketHandshake, AServerThatNeverAnswersFailsAtTheTimeOutNamingIt) {
    EXPECT_EQ(SSLSocketNative::kIoTimeoutMs, 120000) << "the length docs/tunnels.md gives";
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    ASSERT_TRUE(SSLSocketNative::initialize());
    SSLSocketNative socket(nullptr);
    socket.setIoTimeout(kInjectedHandshakeTimeoutMs);
    try {
        const int result = socket.connect("127.0.0.1", silent.port);
        ADD_FAILURE() << "connect gave " << result << " and no reason";
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030008u);
        EXPECT_EQ(std::string(error.getDetails().find("handshake")),
                  "no answer within 300 ms: " + systemErrorText(10060));
    }
    SSLSocketNative::release();
}

} // namespace
