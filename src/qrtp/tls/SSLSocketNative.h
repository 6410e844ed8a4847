#pragma once

#include "qrtp/tls/ClientCertListener.h"
#include "qrtp/tls/SSLSocket.h"

#include <memory>
#include <string>

namespace platform {
class TlsClientConnection;
class TlsClientContext;
} // namespace platform

// The TLS socket over a TCP connection of its own (rotating through the host's addresses) or
// over one an HTTP proxy has tunnelled. OpenSSL stands in for SChannel: the process-wide client
// settings and the "MY" store come from initialize().
//
// No lock: connect runs on the thread that opens the connection (where the listener is asked),
// later calls on the one thread of the owning engine, which switches it to non-blocking use.
class SSLSocketNative : public SSLSocket {
public:
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    // How long a blocking send or receive waits, the TLS handshake's included.
    static constexpr int kIoTimeoutMs = 120000;
    // Unsent bytes the system holds for a non-blocking connection: a few TLS writes, enough to keep
    // the link busy between two wake-ups of the engine.
    static constexpr int kUnsentLimit = 128 * 1024;

    // The listener may be null; it is not owned.
    explicit SSLSocketNative(ClientCertListener* listener);
    // Adopts a connected TCP socket, which the object closes.
    SSLSocketNative(ClientCertListener* listener, int connectedSocket);
    ~SSLSocketNative() override;
    SSLSocketNative(const SSLSocketNative&) = delete;
    SSLSocketNative& operator=(const SSLSocketNative&) = delete;

    // Sets up the process-wide TLS client settings: the system's trusted authorities, plus those
    // of the file named by the "ExtraCAFile" setting of the user, and the user's "MY" store.
    // Called once at start-up, before any connection; false on failure. Calling it again
    // replaces the settings for later connections.
    static bool initialize();
    // Drops the process-wide settings (at the end of the program); connections made later fail
    // as before initialize.
    static void release();

    int connect(const char* host, uint16_t port) override;
    int close() override;
    int send(const void* data, int length) override;
    int recv(void* buffer, int capacity) override;
    bool hasPendingData() override;
    uint32_t receiveError() const override { return lastReceiveError; }
    bool isSecure() override { return true; }
    int socket() override { return fd; }
    bool setNonBlocking(bool on) override;
    bool wantsWrite() override;

    // How long connect waits for the TCP connection.
    void setConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }
    // How long each blocking send and receive waits from the next connect on (the handshake's too).
    void setIoTimeout(int milliseconds) { ioTimeoutMs = milliseconds; }

private:
    void openConnection(const char* host, uint16_t port);
    bool handshake(const std::string& host);
    void chooseClientCertificate();
    ServerCertificateAnswer checkServerCertificate(const std::string& host);
    void abandon();

    int fd;
    bool adopted;
    ClientCertListener* listener;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    int ioTimeoutMs = kIoTimeoutMs;
    bool established = false;
    uint32_t lastReceiveError = 0;
    std::unique_ptr<platform::TlsClientConnection> tls;
};
