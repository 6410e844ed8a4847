/*
 * Obtains a plain TCP connection to an Access Point through an HTTP proxy, with CONNECT and, when
 * the proxy answers 407, Basic or NTLM authentication. connectThroughProxy runs one loop: open a
 * connection unless the last one is still needed, send CONNECT with the authorization lines held
 * by the ProxyAttempt, read the answer, then return the socket, throw, or prepare the lines of the
 * next pass. NTLM takes three passes (bare, negotiate, answer to the challenge), the last two on
 * one connection. Settings and credentials are shared by the process under the module lock.
 */
#include "base/log/Logger.h"
#include "base/text/Base64.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "platform/files/SecureWipe.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketOptions.h"
#include "platform/ntlm/NtlmClient.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/tunnel/HttpResponse.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/TunnelModuleState.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kProxyTimeoutMs = 180000;
constexpr size_t kNtlmPrefixLength = 25; // "Proxy-Authenticate: NTLM "
constexpr size_t kChallengeLineLength = 30;

// What the last CONNECT on this attempt carried.
enum class Sent { Nothing, Basic, Negotiate, Authenticate };

// Base64 of the whole input, sized to it (never a truncated or empty encoding).
std::string encode(const uint8_t* data, size_t size) {
    // Base64 makes 4 characters of 3 bytes, so this is always roomy: 30 bytes need 40 characters
    // and get 80. The scratch buffer is wiped because the input may hold a password.
    std::string out(2 * size + 20, '\0');
    const int length = base64Encode(data, static_cast<int>(size), out.data(), static_cast<int>(out.size()));
    std::string text(out.data(), static_cast<size_t>(length));
    platform::secureWipe(out);
    return text;
}

// The authorization lines around an encoded secret, built in one allocation so that no
// unwiped copy is left behind.
std::string authorizationLines(const char* scheme, const std::string& encoded, const char* after) {
    std::string lines;
    // The header name with its blank takes 21 characters, the scheme 4 or 5, the blank and line
    // end 3: at most 29, so 32 suffices and no append reallocates.
    lines.reserve(32 + encoded.size() + std::char_traits<char>::length(after));
    lines += "Proxy-Authorization: ";
    lines += scheme;
    lines += ' ';
    lines += encoded;
    lines += "\r\n";
    lines += after;
    return lines;
}

// NTLM authenticates a connection rather than a request, so the proxy is asked to keep it open;
// under HTTP/1.0 it would normally close after the 407.
std::string ntlmLines(const std::vector<uint8_t>& token) {
    std::string encoded = encode(token.data(), token.size());
    std::string lines = authorizationLines("NTLM", encoded, "Proxy-Connection: keep-alive\r\n");
    platform::secureWipe(encoded);
    return lines;
}

// -1 when the response announces no length.
long announcedLength(const HttpResponse& response) {
    for (const std::string& line : response.headers)
        if (startsWithNoCase(line, "Content-Length:")) {
            char* end = nullptr;
            // The name and colon take 15 characters and strtol skips the blank, so
            // "Content-Length: 120" gives 120. Without digits end stays at the start, which yields
            // -1 instead of a false 0.
            const long length = std::strtol(line.c_str() + 15, &end, 10);
            return end != line.c_str() + 15 && length >= 0 ? length : -1;
        }
    return -1;
}

// Reads and drops a body of that many bytes; false when the connection ends first.
bool discardBody(int socket, long length) {
    char buffer[256];
    while (length > 0) {
        uint32_t error = 0;
        // Never asks for more than remains (256 of 300 at first, then the rest): reading past the
        // body would swallow the start of the next response.
        const int got = platform::receiveSome(socket, buffer, length < 256 ? length : 256, error);
        if (got <= 0)
            return false;
        length -= got;
    }
    return true;
}

// The proxy connection of one attempt; closes the socket and wipes the secrets it held.
struct ProxyAttempt {
    int socket = platform::kInvalidSocket;
    std::string authorization; // the Proxy-Authorization lines of the next CONNECT
    Sent sent = Sent::Nothing;
    std::unique_ptr<platform::NtlmClient> ntlm;

    ~ProxyAttempt() {
        closeConnection();
        platform::secureWipe(authorization);
    }
    void closeConnection() {
        // Marking the socket invalid makes a second call, such as the destructor's, do nothing.
        if (socket != platform::kInvalidSocket) {
            platform::shutdownSocket(socket, platform::SocketShutdown::Both);
            platform::closeSocket(socket);
            socket = platform::kInvalidSocket;
        }
    }
    void setAuthorization(std::string lines, Sent kind) {
        // Wiped before the move, because the assignment may free the old buffer with the secret
        // still in it.
        platform::secureWipe(authorization);
        authorization = std::move(lines);
        sent = kind;
    }
    // The NTLM client goes too: its state belongs to a handshake that cannot continue on another
    // connection.
    void forgetAuthorization() {
        platform::secureWipe(authorization);
        sent = Sent::Nothing;
        ntlm.reset();
    }
};

// Overwrites attempt.socket, so an earlier connection must be closed first. The socket is stored
// before connecting, which leaves closing it to the attempt's destructor when the connect fails.
void openConnection(ProxyAttempt& attempt, const platform::Ipv4Endpoint& proxy) {
    uint32_t error = 0;
    attempt.socket = platform::createTcpSocket(error);
    if (attempt.socket == platform::kInvalidSocket)
        throw Ezo(5030089);
    if (platform::connectWithTimeout(attempt.socket, proxy, kProxyTimeoutMs) != 0)
        throw Ezo(5030089);
    platform::setTcpNoDelay(attempt.socket);
    platform::setSocketTimeouts(attempt.socket, kProxyTimeoutMs, kProxyTimeoutMs);
}

void sendConnect(ProxyAttempt& attempt, const std::string& host, uint16_t port) {
    const std::string line = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\n";
    std::string request;
    // Sized exactly, with 2 for the empty line that ends the request, so no outgrown buffer keeps
    // the secret. The wipe precedes the error check to cover a failed send as well.
    request.reserve(line.size() + attempt.authorization.size() + 2);
    request += line;
    request += attempt.authorization;
    request += "\r\n";
    const uint32_t error = platform::sendAll(attempt.socket, request.data(), request.size());
    platform::secureWipe(request);
    if (error != 0)
        throw Ezo(5030090);
}

// The answer to the proxy's challenge, on the same connection.
void answerChallenge(ProxyAttempt& attempt, const std::string& ntlmLine) {
    // The caller has checked for at least 30 characters, so cutting 25 stays in range. It also
    // requires Sent::Negotiate, which is set only after attempt.ntlm has been created.
    const std::string text = ntlmLine.substr(kNtlmPrefixLength);
    // Four characters decode to at most three bytes and the extra 3 absorb the rounding: 40
    // characters get 33 bytes of room and need 30.
    std::vector<uint8_t> challenge(text.size() * 3 / 4 + 3);
    const int size = base64Decode(text.c_str(), challenge.data(), static_cast<unsigned>(challenge.size()));
    if (size < 10)
        throw Ezo(5030096);
    std::optional<std::vector<uint8_t>> token =
        attempt.ntlm->authenticate(challenge.data(), static_cast<size_t>(size));
    // Without an answer the proxy cannot be passed; never fall back to a direct connection.
    if (!token || token->empty())
        throw Ezo(5030097);
    attempt.setAuthorization(ntlmLines(*token), Sent::Authenticate);
    platform::secureWipe(token->data(), token->size());
}

} // namespace

void QRTPTunnel::setProxy(const std::string& host, uint16_t port) {
    // Resolved before the lock is taken, since a lookup can be slow, and a failure leaves the
    // previous proxy in force. Of several addresses only the first is kept.
    std::vector<platform::Ipv4Endpoint> addresses;
    if (platform::resolveTcpIpv4(host, port, addresses) != 0 || addresses.empty())
        throw Ezo(5030088, "proxy", host);
    ScopedLock guard(getModuleLock());
    TunnelModuleState& state = tunnelModuleState();
    state.proxy = addresses.front();
    state.proxyPort = port;
    state.proxyConfigured = true;
}

void QRTPTunnel::clearProxy() {
    ScopedLock guard(getModuleLock());
    // Only the flag changes; the address, port and stored credentials stay.
    tunnelModuleState().proxyConfigured = false;
}

int QRTPTunnel::connectThroughProxy(const std::string& host, uint16_t port) {
    // Held through the whole exchange, prompts included, so setProxy and clearProxy on other
    // threads wait until it is over.
    ScopedLock guard(getModuleLock());
    TunnelModuleState& state = tunnelModuleState();
    const platform::Ipv4Endpoint proxy = state.proxy;
    const std::string proxyText = platform::ipv4Text(proxy.address);
    LOG_INFO("Connecting to server %s:%d via proxy %s:%d", host.c_str(), static_cast<int>(port),
             proxyText.c_str(), static_cast<int>(state.proxyPort));

    ProxyAttempt attempt;
    bool sameConnection = false;
    int restarts = 0;
    for (;;) {
        if (!sameConnection)
            openConnection(attempt, proxy);
        sameConnection = false;
        sendConnect(attempt, host, port);
        const HttpResponse response = readHttpResponse(nullptr, attempt.socket);
        if (response.status == 200) {
            // Ownership passes to the caller: with the member invalid, the destructor leaves the
            // open connection alone.
            const int socket = attempt.socket;
            attempt.socket = platform::kInvalidSocket;
            return socket;
        }
        if (response.status == 403) {
            LOG_DEBUG("Received 403 forbidden from proxy server. (%s)", response.statusLine.c_str());
            throw Ezo(5030091);
        }
        if (response.status != 407)
            throw Ezo(5030098)
                .addDetail("StatusCode", response.status)
                .addDetail("Response", response.statusLine);

        std::string ntlmLine;
        bool basicOffered = false;
        for (const std::string& line : response.headers) {
            if (startsWithNoCase(line, "Proxy-Authenticate: NTLM"))
                ntlmLine = line;
            else if (startsWithNoCase(line, "Proxy-Authenticate: Basic"))
                basicOffered = true;
        }

        // A line of 30 has the 25 prefix characters and at least 5 of Base64. A bare
        // "Proxy-Authenticate: NTLM" has 24 and is treated as a refusal further down.
        if (attempt.sent == Sent::Negotiate && ntlmLine.size() >= kChallengeLineLength) {
            answerChallenge(attempt, ntlmLine);
            // The answer must go on this connection, so the 407's body has to be read first.
            const long length = announcedLength(response);
            if (length >= 0 && discardBody(attempt.socket, length)) {
                sameConnection = true;
                continue;
            }
            // The body's end is unknown or the connection broke, so the handshake starts over, but
            // only once: the first time restarts becomes 1 and passes, the second time 2 and
            // throws.
            if (++restarts > 1)
                throw Ezo(5030097);
            attempt.forgetAuthorization();
            attempt.closeConnection();
            continue;
        }
        // Any other 407 after an authorization (a bare NTLM after a negotiate included) means the
        // credentials did not work.
        if (attempt.sent != Sent::Nothing)
            state.credentials.clearUsername();
        // Every pass except the challenge answer uses a fresh connection, so this 407's body need
        // not be read.
        attempt.forgetAuthorization();
        attempt.closeConnection();

        const int schemes =
            (ntlmLine.empty() ? 0 : ProxyCredentials::kNtlm) | (basicOffered ? ProxyCredentials::kBasic : 0);
        if (schemes == 0) {
            LOG_DEBUG("Proxy server require authentication but uses unknown scheme.");
            throw Ezo(5030092);
        }
        // Reached without stored credentials and again after a refusal cleared the user name, so
        // wrong credentials lead to another prompt until the user cancels.
        if (state.credentials.getUsername().empty()) {
            if (authListener == nullptr)
                throw Ezo(0);
            if (!requestProxyCredentials(schemes, proxyText.c_str())) {
                LOG_WARNING("User cancelled proxy authentication credentials box.");
                throw Ezo(qrtp::kCancelled);
            }
        }
        // Stored credentials of a scheme the proxy does not offer go with the one it does.
        const ProxyCredentials& credentials = state.credentials;
        // The stored scheme wins when it is offered, otherwise NTLM goes before Basic. Stored
        // Basic stays Basic if both are offered; against NTLM alone the mask is 0 and NTLM is
        // used.
        const bool useNtlm = (schemes & credentials.scheme) != 0
                                 ? credentials.scheme == ProxyCredentials::kNtlm
                                 : (schemes & ProxyCredentials::kNtlm) != 0;
        if (!useNtlm) {
            // Basic sends the Base64 of name, colon and password: user:pass becomes dXNlcjpwYXNz.
            std::string plain = credentials.getUsername() + ":" + credentials.getPassword();
            std::string encoded = encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
            attempt.setAuthorization(authorizationLines("Basic", encoded, ""), Sent::Basic);
            platform::secureWipe(plain);
            platform::secureWipe(encoded);
            continue;
        }
        // Kept in the attempt because the same client must answer the challenge that the next pass
        // brings.
        attempt.ntlm = std::make_unique<platform::NtlmClient>(
            credentials.getUsername(), credentials.getDomain(), credentials.getPassword());
        if (!attempt.ntlm->ready())
            throw Ezo(5030093);
        const std::vector<uint8_t> token = attempt.ntlm->negotiate();
        if (token.empty())
            throw Ezo(5030095);
        attempt.setAuthorization(ntlmLines(token), Sent::Negotiate);
    }
}
