#include "session/loader/LinkHandOff.h"

#include "base/log/Logger.h"
#include "base/text/WebAddress.h"
#include "platform/files/SecureWipe.h"
#include "platform/net/Datagram.h"
#include "platform/net/EventWaker.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/system/Clock.h"
#include "session/SessionErrors.h"
#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderPeerOwner.h"
#include "session/loader/LoaderPortFile.h"
#include "session/loader/LoaderReply.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// Closes the socket on every way out.
class HandOffSocket {
public:
    HandOffSocket() {
        uint32_t error = 0;
        // The error code is dropped; the caller tests fd against kInvalidSocket instead.
        fd = platform::createUdpSocket(error);
    }
    ~HandOffSocket() { platform::closeSocket(fd); }
    HandOffSocket(const HandOffSocket&) = delete;
    HandOffSocket& operator=(const HandOffSocket&) = delete;
    int fd;
};

// One datagram of the server, skipping those of anyone else, before the deadline; its size, or -1
// (also when cancel is signalled).
int receiveFromServer(int socket, const platform::Ipv4Endpoint& server, const platform::Ipv4Endpoint& own,
                      uint32_t uid, int64_t deadline, const platform::EventWaker& cancel,
                      std::array<uint8_t, loader::kMaxReply>& buffer) {
    for (;;) {
        // Worked out anew on each pass, so skipped datagrams use up the time instead of restarting
        // it.
        const int64_t left = deadline - platform::Clock::current().monotonicMilliseconds();
        uint32_t error = 0;
        if (left <= 0 || platform::waitReadable(socket, static_cast<int>(left), &cancel, error) !=
                             platform::WaitResult::Ready)
            return -1;
        platform::Ipv4Endpoint from;
        bool truncated = false;
        const int length =
            platform::receiveDatagram(socket, buffer.data(), buffer.size(), from, truncated, error);
        if (length < 0)
            return -1;
        // The endpoint is compared first, so the owner is looked up only for datagrams from the
        // server's address and port. The size is capped at the buffer's, so callers never read
        // past it.
        if (from.address == server.address && from.port == server.port &&
            loader::datagramSenderOwnedBy(from, own, uid))
            return std::min(length, static_cast<int>(buffer.size()));
    }
}

// The reply, awaited while the server lives (the owner check finds its socket); its size, or -1
// once the server went or cancel was signalled.
int awaitReply(int socket, const platform::Ipv4Endpoint& server, const platform::Ipv4Endpoint& own,
               uint32_t uid, const LinkHandOffSettings& settings, const platform::EventWaker& cancel,
               std::array<uint8_t, loader::kMaxReply>& buffer) {
    platform::Clock& clock = platform::Clock::current();
    const int64_t noticeAt = clock.monotonicMilliseconds() + settings.busyNoticeMs;
    bool told = false;
    for (;;) {
        const int64_t now = clock.monotonicMilliseconds();
        // Each pass lasts at most serverCheckMs, and until the notice is given it also stops at
        // noticeAt. With a check every 1000 ms and the notice due in 300 ms, this pass ends after
        // 300 ms, the notice is given, and later passes last the full 1000 ms.
        const int64_t until =
            told ? now + settings.serverCheckMs : std::min(now + settings.serverCheckMs, noticeAt);
        const int got = receiveFromServer(socket, server, own, uid, until, cancel, buffer);
        if (got >= 0)
            return got;
        // The -1 above stands for a pass that ran out as well as for a cancel, so the waker is
        // asked which it was.
        if (cancel.isSignalled())
            return -1;
        if (!told && clock.monotonicMilliseconds() >= noticeAt) {
            told = true;
            LOG_INFO("The running instance has not loaded the link yet; waiting for its answer");
            if (settings.waiting)
                settings.waiting();
        }
        // A server that has ended no longer owns its socket and fails this check, which ends a
        // wait that has no deadline of its own.
        if (!loader::datagramSenderOwnedBy(server, own, uid)) {
            LOG_WARNING("The running instance ended before it answered");
            return -1;
        }
    }
}

// Without a port file the port and token come from the settings. The file is read again on each
// call, so a server that starts during the search is found.
std::optional<loader::PortFileEntry> serverEntry(const LinkHandOffSettings& settings) {
    if (settings.portFile.empty())
        return loader::PortFileEntry{settings.serverPort, settings.serverToken};
    return loader::readPortFile(settings.portFile);
}

// Sends the request to a loader of this user, looking for it again while it is not there yet;
// false once the deadline passed or cancel was signalled.
bool sendToServer(int socket, const std::vector<uint8_t>& request, const platform::Ipv4Endpoint& own,
                  uint32_t uid, const LinkHandOffSettings& settings, int64_t deadline,
                  const platform::EventWaker& cancel, platform::Ipv4Endpoint& server) {
    bool told = false;
    for (;;) {
        if (std::optional<loader::PortFileEntry> entry = serverEntry(settings)) {
            server = {own.address, platform::portToNetwork(entry->port)};
            std::vector<uint8_t> datagram(entry->token.begin(), entry->token.end());
            datagram.insert(datagram.end(), request.begin(), request.end());
            // The token is wiped here once it is copied, and the datagram holding the copy is
            // wiped below whether or not it was sent.
            platform::secureWipe(entry->token.data(), entry->token.size());
            uint32_t error = 0;
            // The link goes only to a server of this user, which the kernel names.
            const bool sent = loader::datagramSenderOwnedBy(server, own, uid) &&
                              platform::sendDatagram(socket, datagram.data(), datagram.size(), server,
                                                     error) == static_cast<int>(datagram.size());
            platform::secureWipe(datagram.data(), datagram.size());
            // From here server holds the endpoint that answers are matched against. A refused
            // owner or an incomplete send counts as not sent and is tried again after the pause.
            if (sent)
                return true;
        }
        if (!told)
            LOG_INFO("The running instance does not listen yet; looking for it again until it does");
        told = true;
        const int64_t left = deadline - platform::Clock::current().monotonicMilliseconds();
        // Pausing on the waker lets a cancel cut it short, and the last pause is trimmed to the
        // deadline: with 200 ms left and a pause of 500 ms it waits 200 ms, tries once more and
        // then gives up.
        if (left <= 0 || cancel.wait(std::min<int64_t>(left, settings.retryPauseMs)))
            return false;
    }
}

} // namespace

int sendLinkToRunningInstance(const char* host, uint16_t port, const char* conf,
                              const LinkHandOffSettings& settings) {
    const std::vector<uint8_t> request =
        LoaderLoadRequest::encodeLink(host != nullptr ? host : "", port, conf != nullptr ? conf : "");
    // An empty encoding means the link does not fit a request; this is found before a socket is
    // opened.
    if (request.empty())
        return session::kLinkTooLong;
    HandOffSocket socket;
    if (socket.fd == platform::kInvalidSocket)
        return session::kLinkNoSocket;
    // The waits need a waker. If the caller gives none, a private one is made that nothing
    // signals, so only the deadline, the reply or the server's end stops them.
    std::optional<platform::EventWaker> ownWaker;
    if (settings.cancel == nullptr) {
        try {
            ownWaker.emplace();
        } catch (const std::system_error&) {
            return session::kLinkNoSocket;
        }
    }
    const platform::EventWaker& cancel = settings.cancel != nullptr ? *settings.cancel : *ownWaker;
    const uint32_t uid = settings.ownerUid ? *settings.ownerUid : loader::programUid();
    platform::Ipv4Endpoint own;
    platform::parseIpv4("127.0.0.1", own.address);
    // The address is read back after binding, because the owner check needs the real local
    // endpoint as well as the server's.
    if (platform::bindSocket(socket.fd, own) != 0 || platform::localAddress(socket.fd, own) != 0)
        return session::kLinkNotSent;
    platform::Clock& clock = platform::Clock::current();
    // Covers the search and the acknowledgement together: of 5000 ms, a server reached after 2000
    // ms has 3000 ms left to acknowledge.
    const int64_t ackDeadline = clock.monotonicMilliseconds() + settings.ackTimeoutMs;
    platform::Ipv4Endpoint server;
    if (!sendToServer(socket.fd, request, own, uid, settings, ackDeadline, cancel, server))
        return session::kLinkNotSent;

    std::array<uint8_t, loader::kMaxReply> buffer{};
    int got = receiveFromServer(socket.fd, server, own, uid, ackDeadline, cancel, buffer);
    if (got < 0)
        return session::kLinkNoAck;
    // The length is tested first, so a shorter or longer datagram is refused and memcmp reads only
    // received bytes.
    if (got != static_cast<int>(sizeof loader::kAck) || std::memcmp(buffer.data(), loader::kAck, got) != 0)
        return session::kLinkBadAck;
    got = awaitReply(socket.fd, server, own, uid, settings, cancel, buffer);
    if (got < 0)
        return session::kLinkNoReply;
    LoaderReply reply;
    if (!reply.decode(buffer.data(), static_cast<std::size_t>(got)))
        return session::kLinkBadReply;
    // The running instance's own error is passed on in the same result as the kLink codes of this
    // side.
    if (reply.error != 0)
        return static_cast<int>(reply.error);
    if (reply.redirectUrl.empty())
        return 0;
    if (!isWebAddress(reply.redirectUrl)) {
        // Only the scheme is logged, so the rest of the address stays out of the log. Without a
        // colon, substr takes the whole text, and the cut to 32 characters still limits what is
        // written.
        const std::string scheme = reply.redirectUrl.substr(0, reply.redirectUrl.find(':'));
        LOG_WARNING("Loader: a redirect of scheme \"%s\" is not opened; only http and https addresses "
                    "without blanks are",
                    scheme.substr(0, 32).c_str());
    } else if (settings.openUrl) {
        settings.openUrl(reply.redirectUrl);
    }
    // An address that was not opened still gives 0, because the running instance reported no error
    // for the link.
    return 0;
}
