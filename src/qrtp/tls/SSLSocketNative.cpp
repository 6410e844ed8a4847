/*
 * Runs a TLS client connection over a TCP socket, from name lookup to close. initialize publishes
 * shared settings under a mutex, and each connection works on a copy of them. connect opens the
 * socket unless one was adopted, then drives the handshake, which pauses for the certificate
 * questions and resumes with the answers. Afterwards send and recv translate the TLS layer's
 * results into the codes of SSLSocket. They need three things at once: established set, a tls
 * object and a valid fd; abandon, close and a failed recv take these away.
 */
#include "qrtp/tls/SSLSocketNative.h"

#include "app/api/AmbrelRegistry.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/net/HostAddressCache.h"
#include "base/system/RegistryUtilities.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/StaticMutex.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketOptions.h"
#include "platform/system/Text.h"
#include "platform/tls/CertificateStore.h"
#include "platform/tls/TlsClientConnection.h"
#include "platform/tls/TlsClientContext.h"
#include "qrtp/record/QRTPErrors.h"

#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace {

// Code of the Ezo that send throws when a write fails without a socket error.
constexpr uint32_t kEncryptionFailed = 5030188;

// "120 s", or "300 ms" for a time-out that is no whole number of seconds.
std::string durationText(int milliseconds) {
    // For example, 120000 gives "120 s", while 1500 leaves a remainder of 500 and gives "1500 ms".
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                    : std::to_string(milliseconds) + " ms";
}

// The process-wide TLS client settings (in place of the default SChannel credentials) and the
// user's "MY" store. Connections keep the settings they started with.
struct ProcessTls {
    std::shared_ptr<const platform::TlsClientContext> context;
    std::shared_ptr<const platform::CertificateStore> store;
};

// Constant initialization makes the mutex usable before any constructor of a static object runs.
constinit StaticMutex processTlsMutex;
ProcessTls* processTls = nullptr; // guarded by processTlsMutex; null until initialize

// Returns a copy, so the lock is held only while two shared pointers are copied. A caller can then
// use the settings at length, and a concurrent initialize or release cannot destroy them
// underneath it.
std::optional<ProcessTls> currentProcessTls() {
    ScopedLock lock(&processTlsMutex);
    if (processTls == nullptr)
        return std::nullopt;
    return *processTls;
}

// The four bytes of an address in network byte order, for log lines.
struct AddressBytes {
    unsigned short a, b, c, d;
};

AddressBytes bytesOf(uint32_t address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

} // namespace

// Everything is built before the lock is taken and published in one step at the end, so a failure
// on the way leaves earlier settings in force. Trouble with the extra authorities is only logged;
// without a TLS context or an open store the result is false.
bool SSLSocketNative::initialize() {
    std::shared_ptr<platform::TlsClientContext> context;
    try {
        context = std::make_shared<platform::TlsClientContext>();
    } catch (const std::exception& error) {
        LOG_ERROR("Could not set up TLS: %s", error.what());
        return false;
    }
    char extraCaFile[256] = {};
    // A result of 0 means the value was read. Result 2 and negative results pass without a log
    // line, and an empty value counts as no extra file.
    const int read = readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                        AmbrelRegistry::kExtraCaFile, extraCaFile, sizeof extraCaFile);
    if (read == 0 && extraCaFile[0] != '\0') {
        std::string reason;
        if (!context->addTrustedAuthorities(extraCaFile, reason))
            LOG_WARNING("Could not load the certificate authorities of %s: %s", extraCaFile, reason.c_str());
    } else if (read > 0 && read != 2) {
        LOG_WARNING("Could not read the setting %s: %s", AmbrelRegistry::kExtraCaFile,
                    systemErrorText(read).c_str());
    }
    std::shared_ptr<platform::CertificateStore> store;
    try {
        store = std::make_shared<platform::CertificateStore>();
    } catch (const std::exception& error) {
        LOG_ERROR("Could not open the certificate store: %s", error.what());
        return false;
    }
    if (!store->isOpen()) {
        LOG_ERROR("Could not open the certificate store %s", store->folder().c_str());
        return false;
    }
    ScopedLock lock(&processTlsMutex);
    // Deletes only the holder of the two shared pointers; the old context and store live on for as
    // long as someone has a copy. On the first call the pointer is null and the delete does
    // nothing.
    delete processTls;
    processTls = new ProcessTls{std::move(context), std::move(store)};
    return true;
}

void SSLSocketNative::release() {
    ScopedLock lock(&processTlsMutex);
    delete processTls;
    processTls = nullptr;
}

SSLSocketNative::SSLSocketNative(ClientCertListener* listener)
    : fd(platform::kInvalidSocket), adopted(false), listener(listener) {}

// With adopted set, connect goes straight to the handshake; the host it is given then serves only
// the TLS session and the certificate check.
SSLSocketNative::SSLSocketNative(ClientCertListener* listener, int connectedSocket)
    : fd(connectedSocket), adopted(true), listener(listener) {}

SSLSocketNative::~SSLSocketNative() {
    // Ends a session still open with a close notification; after an earlier close there is no
    // session left to end.
    close();
}

// Fails in two ways, by returning -1 or by throwing Ezo, and both pass through abandon, so no
// half-open connection remains. After that an object with its own connection can try again and
// opens a new socket, whereas an adopted one has nothing to reopen and returns -1.
int SSLSocketNative::connect(const char* host, uint16_t port) {
    const std::string name = host != nullptr ? host : "";
    if (!adopted && fd == platform::kInvalidSocket)
        openConnection(name.c_str(), port);
    if (fd == platform::kInvalidSocket) // an adopted connection that has been closed
        return -1;
    // Has to come before the handshake, whose reads and writes are blocking: this limit is what
    // ends the wait for a silent server.
    platform::setSocketTimeouts(fd, ioTimeoutMs, ioTimeoutMs);
    try {
        if (!handshake(name)) {
            LOG_DEBUG("Failed to complete SSL handshake with server");
            abandon();
            return -1;
        }
    } catch (...) {
        abandon();
        throw;
    }
    return 0;
}

void SSLSocketNative::openConnection(const char* host, uint16_t port) {
    // Checked before the lookup, so that missing settings fail at once and not after a TCP
    // connection has been made.
    if (!currentProcessTls())
        throw Ezo(qrtp::kCouldNotConnect, "init", "false");
    HostAddressCache* cache = HostAddressCache::getInstance();
    const platform::Ipv4Endpoint peer = cache->takeNext(cache->resolve(host, port));

    uint32_t error = 0;
    const int created = platform::createTcpSocket(error);
    if (created == platform::kInvalidSocket)
        throw Ezo(qrtp::kCouldNotConnect, "socket", systemErrorText(error));
    const AddressBytes address = bytesOf(peer.address);
    LOG_DEBUG("Resolved %s to %hu.%hu.%hu.%hu", host, address.a, address.b, address.c, address.d);

    error = platform::connectWithTimeout(created, peer, connectTimeoutMs);
    if (error != 0) {
        // The new socket is not in fd yet, so neither abandon nor the destructor would close it.
        platform::closeSocket(created);
        throw Ezo(qrtp::kCouldNotConnect, "connect", systemErrorText(error));
    }
    LOG_DEBUG("Connected to %s at %hu.%hu.%hu.%hu", host, address.a, address.b, address.c, address.d);
    fd = created;
}

// Each pass asks the TLS layer for its next step. The two certificate cases supply an answer and
// loop, since the handshake cannot go on without one; the other cases return or throw. False
// becomes connect's -1 and leaves its reason in the log, while an Ezo carries the reason to the
// caller.
bool SSLSocketNative::handshake(const std::string& host) {
    // This copy lives until the function returns, so the context outlasts the whole handshake even
    // if initialize replaces it meanwhile.
    const std::optional<ProcessTls> settings = currentProcessTls();
    if (!settings)
        throw Ezo(qrtp::kCouldNotConnect, "init", "false");
    try {
        tls = std::make_unique<platform::TlsClientConnection>(settings->context, fd, host);
    } catch (const std::exception& error) {
        throw Ezo(qrtp::kCouldNotConnect, "InitializeSecurityContext", error.what());
    }
    // From here the flag says that a TLS session exists, not that its handshake is complete. When
    // the handshake fails, connect calls abandon, which clears it.
    established = true;
    ServerCertificateAnswer answer = ServerCertificateAnswer::AcceptIfVerified;
    for (;;) {
        switch (tls->handshake()) {
        case platform::TlsClientConnection::Handshake::Complete:
            return true;
        case platform::TlsClientConnection::Handshake::ServerCertificateReceived:
            answer = checkServerCertificate(host);
            break;
        case platform::TlsClientConnection::Handshake::CertificateRefused:
            // The remembered answer separates two outcomes: a listener that said Refuse ends
            // connect with kCancelled, while a certificate that failed its checks under
            // AcceptIfVerified makes it return -1.
            if (answer == ServerCertificateAnswer::Refuse)
                throw Ezo(qrtp::kCancelled);
            LOG_DEBUG("Server certificate for %s not accepted: %s", host.c_str(),
                      tls->peerCertificate().verificationText().c_str());
            return false;
        case platform::TlsClientConnection::Handshake::CertificateRequested:
            chooseClientCertificate();
            break;
        case platform::TlsClientConnection::Handshake::SendFailed:
            throw Ezo(qrtp::kCouldNotConnect, "send", systemErrorText(tls->socketError()));
        case platform::TlsClientConnection::Handshake::ProtocolFailed:
            throw Ezo(qrtp::kCouldNotConnect, "InitializeSecurityContext", tls->failureText());
        case platform::TlsClientConnection::Handshake::ReceiveFailed:
            // A server that took the connection and never answers is told as such: the user has
            // waited the whole time-out.
            if (tls->socketError() == qrtp::kTimedOut)
                throw Ezo(qrtp::kCouldNotConnect, "handshake",
                          "no answer within " + durationText(ioTimeoutMs) + ": " +
                              systemErrorText(qrtp::kTimedOut));
            LOG_DEBUG("TLS handshake: %s", tls->failureText().c_str());
            return false;
        }
    }
}

// The server asks for a certificate: offer the user's certificates issued by the authorities it
// accepts, by name; without a listener the first one is taken.
void SSLSocketNative::chooseClientCertificate() {
    const std::optional<ProcessTls> settings = currentProcessTls();
    if (!settings || !settings->store->isOpen()) {
        // Null lets the handshake continue without a client certificate; the server decides
        // whether that is enough.
        tls->useClientCertificate(nullptr);
        return;
    }
    // Must stay unchanged to the end of the function, because entries points at its elements.
    const std::vector<platform::CertificateStoreEntry> found =
        settings->store->findClientCertificates(tls->acceptableAuthorities());
    std::vector<std::u16string> names;
    std::vector<const platform::CertificateStoreEntry*> entries;
    for (const platform::CertificateStoreEntry& entry : found) {
        // An entry whose name cannot be converted is left out of both vectors, which keeps
        // names[i] and entries[i] about the same certificate.
        if (std::optional<std::u16string> name = platform::ansiToUtf16(entry.friendlyName)) {
            names.push_back(std::move(*name));
            entries.push_back(&entry);
        }
    }
    // Collected only once names is complete: a push_back that reallocates can move the characters
    // of short strings and leave earlier c_str pointers dangling.
    std::vector<const char16_t*> offered;
    for (const std::u16string& name : names)
        offered.push_back(name.c_str());
    offered.push_back(nullptr);

    const char16_t* answer = nullptr;
    if (listener != nullptr)
        answer = listener->chooseClientCertificate(offered.data());
    else if (!names.empty())
        answer = offered.front();

    const platform::CertificateStoreEntry* chosen = nullptr;
    for (size_t i = 0; answer != nullptr && i < names.size() && chosen == nullptr; ++i) {
        // Comparing the text as well accepts a listener's own copy of a name. An answer that
        // matches nothing leaves chosen null, as if none had been picked.
        if (answer == offered[i] || names[i] == answer)
            chosen = entries[i];
    }
    tls->useClientCertificate(chosen);
}

// The handshake waits on the server's certificate. Without anyone to ask, only a certificate
// that passes every check is good enough; a listener may refuse any, and lets one that failed a
// check through only by accepting it explicitly.
ServerCertificateAnswer SSLSocketNative::checkServerCertificate(const std::string& host) {
    using Decision = platform::TlsClientConnection::ServerDecision;
    const ServerCertificateAnswer answer =
        listener != nullptr ? listener->validateServerCertificate(tls->peerCertificate(), host.c_str(), 0)
                            : ServerCertificateAnswer::AcceptIfVerified;
    switch (answer) {
    case ServerCertificateAnswer::Refuse:
        tls->decideServerCertificate(Decision::Refuse);
        break;
    case ServerCertificateAnswer::AcceptDespiteFailure:
        tls->decideServerCertificate(Decision::Override);
        break;
    case ServerCertificateAnswer::AcceptIfVerified:
        tls->decideServerCertificate(Decision::FollowVerdict);
        break;
    }
    return answer;
}

// Drops the connection without a close notification, unlike close, as the handshake may not have
// got far enough for one. The TLS object goes first because it works on the socket closed after
// it.
void SSLSocketNative::abandon() {
    tls.reset();
    established = false;
    platform::closeSocket(fd);
    fd = platform::kInvalidSocket;
}

// Can be called again: the second time there is no session and the result is 0. After a failed
// recv, fd is already invalid, so no notification is attempted and only the TLS object is
// released.
int SSLSocketNative::close() {
    int result = 0;
    if (established && tls != nullptr) {
        // A close notification that cannot be sent is no failure of the close; one that cannot be
        // made is.
        if (fd != platform::kInvalidSocket && !tls->shutdown() && tls->socketError() == 0)
            result = -1;
        tls.reset();
        established = false;
    }
    platform::closeSocket(fd);
    fd = platform::kInvalidSocket;
    return result;
}

int SSLSocketNative::send(const void* data, int length) {
    if (!established || tls == nullptr || fd == platform::kInvalidSocket)
        return -1;
    const int written = tls->write(data, length);
    if (written >= 0)
        return written;
    if (written == platform::TlsClientConnection::kWouldBlock)
        return WOULD_BLOCK;
    // A socket error means the connection broke, which callers see as -1. Without one the TLS
    // layer itself failed, and that is thrown with its text.
    if (tls->socketError() != 0)
        return -1;
    throw Ezo(kEncryptionFailed, "EncryptMessage", tls->failureText());
}

int SSLSocketNative::recv(void* buffer, int capacity) {
    // Cleared on entry so that receiveError describes this call only; read it before calling recv
    // again.
    lastReceiveError = 0;
    if (!established || tls == nullptr || fd == platform::kInvalidSocket)
        return -1;
    const int got = tls->read(buffer, capacity);
    if (got > 0 || got == platform::TlsClientConnection::kNoApplicationData)
        return got;
    if (got == platform::TlsClientConnection::kWouldBlock)
        return WOULD_BLOCK;
    // close answers with the client's own notification and its result becomes recv's: 0 for an
    // orderly end, -1 when the answer could not be made. receiveError stays 0 in both cases.
    if (got == platform::TlsClientConnection::kClosed)
        return close(); // the server's close notification
    // The stream ended without a close notification. The socket stays open here until close or the
    // destructor.
    if (got == platform::TlsClientConnection::kEndOfStream)
        return 0;
    lastReceiveError = tls->socketError();
    if (lastReceiveError != 0)
        LOG_DEBUG("**** Error %d reading data from server", static_cast<int>(lastReceiveError));
    else
        LOG_DEBUG("TLS receive: %s", tls->failureText().c_str());
    platform::shutdownSocket(fd, platform::SocketShutdown::Both);
    platform::closeSocket(fd);
    // With fd invalid, later sends and receives return -1 without touching a descriptor number the
    // system may have given to another socket. The TLS object is kept until close.
    fd = platform::kInvalidSocket;
    return -1;
}

bool SSLSocketNative::hasPendingData() {
    return established && tls != nullptr && fd != platform::kInvalidSocket && tls->hasPendingData();
}

bool SSLSocketNative::setNonBlocking(bool on) {
    if (!established || tls == nullptr || fd == platform::kInvalidSocket)
        return false;
    // The socket is switched before the TLS layer; if that fails, the TLS layer has not been
    // touched and both remain in the old mode.
    if (const uint32_t error = platform::setNonBlocking(fd, on); error != 0) {
        LOG_DEBUG("Could not switch the connection's blocking mode: %s", systemErrorText(error).c_str());
        return false;
    }
    tls->setNonBlocking(on);
    // The engine's records of every channel share this connection: a keystroke written after a
    // bulk transfer's records must not wait behind megabytes of them in the system's buffer too.
    if (const uint32_t error = platform::setUnsentLimit(fd, on ? kUnsentLimit : 0); error != 0)
        LOG_DEBUG("Could not limit the connection's unsent bytes: %s", systemErrorText(error).c_str());
    return true;
}

bool SSLSocketNative::wantsWrite() {
    // Meaningful only straight after WOULD_BLOCK; with no session it is false.
    return tls != nullptr && tls->wantsWrite();
}
