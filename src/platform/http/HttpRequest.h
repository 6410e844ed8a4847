#pragma once

#include "platform/http/HttpStatusListener.h"
#include "platform/tls/Certificate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// WinINet error numbers the HTTPS layer reports (0: the exchange completed, whatever its status).
constexpr uint32_t kHttpErrorTimeout = 12002;
constexpr uint32_t kHttpErrorInvalidUrl = 12005;
constexpr uint32_t kHttpErrorCancelled = 12017;
constexpr uint32_t kHttpErrorNameNotResolved = 12007;
constexpr uint32_t kHttpErrorCannotConnect = 12029;
constexpr uint32_t kHttpErrorConnectionAborted = 12030;
constexpr uint32_t kHttpErrorCertificateDate = 12037;
constexpr uint32_t kHttpErrorCertificateName = 12038;
constexpr uint32_t kHttpErrorInvalidCa = 12045;
constexpr uint32_t kHttpErrorRevocationFailed = 12057;
constexpr uint32_t kHttpErrorInvalidResponse = 12152;
constexpr uint32_t kHttpErrorSecureChannel = 12157;
constexpr uint32_t kHttpErrorCertificateRevoked = 12170;

// One HTTPS request, in place of a WinINet request handle's settings. Only https is ever spoken;
// the server's certificate chain and name are always checked.
struct HttpRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string host;
    uint16_t port = 443;
    std::string path = "/";
    std::vector<std::string> headers; // "Name: value" lines
    std::string body;
    std::string userAgent;
    // Trusted besides the system's certificate authorities (PEM); "" for none.
    std::string extraCaFile;
    // A server key the user accepted for this request (Certificate::publicKeyPin): the server must
    // prove it holds that key, which then stands in for the chain and name checks. "" for none.
    std::string pinnedPublicKey;
    // "host:port" of an HTTP proxy; "" takes the system's (https_proxy, no_proxy of the
    // environment).
    std::string proxy;
    // Answers a proxy's 407 with Basic or NTLM; an empty user sends none. An NTLM domain is
    // written "DOMAIN\user".
    std::string proxyUser;
    std::string proxyPassword;
    // Limit on the connection (TCP, proxy tunnel and TLS handshake); 0 keeps the library's.
    int connectTimeoutSeconds = 0;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is abandoned as a
    // time-out, so a stalled server cannot hold the caller.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 30;
    // Set from any thread to abandon the request (kHttpErrorCancelled); may be null.
    const std::atomic<bool>* cancel = nullptr;
    // Told the request's phases; may be null.
    HttpStatusListener* statusListener = nullptr;
};

struct HttpResponse {
    uint32_t error = 0;    // 0 or one of the kHttpError numbers
    std::string errorText; // the library's reason when error is set
    // The final status; 407 when the proxy refused the tunnel for want of credentials.
    int status = 0;
    // The header lines of the last response read (the proxy's for a refused tunnel), CRLF
    // separated, the status line first.
    std::string rawHeaders;
    // With a certificate error: the chain the server presented, its own certificate first.
    std::vector<Certificate> serverChain;
};

// Receives the body of a 200 answer piece by piece; false abandons the transfer.
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

} // namespace platform
