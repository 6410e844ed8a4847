#pragma once

#include "base/Thread.h"
#include "platform/EventWaker.h"
#include "testap/ApAuthScript.h"
#include "testap/ApChannels.h"
#include "testap/ApRecord.h"
#include "testap/ApRecords.h"
#include "testap/ApService.h"
#include "testap/UpgradeRequest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class TlsServerContext;
class TlsServerConnection;
} // namespace platform

namespace testap {

class ApScript;
class ReceivedLog;

// One client connection of the test Access Point, served on its own thread: the TLS handshake,
// the upgrade request and its answer, then QRTP records both ways. Everything that goes out is
// queued and written by the connection's own thread (a TLS connection must not be used by two
// threads at once), so tests and hooks may send from any thread; the order of sends is kept.
class ApConnection : public Thread {
public:
    // Takes over the socket. Records go into log only when keepReceived is set; services are made
    // from the factories. Throws std::runtime_error when the TLS library cannot make a session (the
    // socket is not taken then).
    ApConnection(uint64_t id, int socket, platform::TlsServerContext& context, ApScript& script,
                 ReceivedLog& log, bool keepReceived, const std::vector<ApServiceFactory>& services = {});
    ~ApConnection() override;

    void run() override;

    uint64_t id() const { return number; }

    // Output is queued; what is queued before the upgrade answer goes out after it.
    // Frames and queues one record; a DATA payload longer than a record goes as several DATA
    // records. False for any other payload longer than one record (nothing is queued).
    bool sendRecord(uint16_t channel, uint8_t type, const std::vector<uint8_t>& payload);
    // Waits until less than limit bytes of queued output are still to be written; false when the
    // connection ended or after the time-out. Lets a producer (the relay) keep pace with the client.
    bool waitQueuedBelow(size_t limit, int timeoutMs) const;
    // Queues bytes as they are, framed or not: faulty output for tests.
    void sendBytes(const std::vector<uint8_t>& bytes);
    // Queues ApScript::emptyRecords(channel).
    void sendEmptyRecords(uint16_t channel);
    // Offers the client a channel of the Access Point (OPEN_CHANNEL 40); returns its id.
    uint16_t openChannel(const ChannelOffer& offer);
    // PING with one byte on a channel; the client's ACK [9] is counted in channels().
    void pingChannel(uint16_t channel);
    // CLOSE 41; what the client still sends there, but its CLOSE, is ignored from now on.
    void closeChannel(uint16_t channel, uint8_t reason = 0);
    // COOKIES 43 on channel 0.
    void sendCookies(const NameValues& cookies);
    // ALERT 8 on a channel (see alertPayload).
    void sendAlert(uint16_t channel, uint32_t code, const std::string& message,
                   const NameValues& details = {});
    ApChannels& channels() { return channelTable; }
    // Scripted logins and the client's answers to them.
    ApAuthScript& auth() { return authScript; }

    // Queues a TLS key update.
    void sendKeyUpdate();
    // Queues the end: close_notify after everything queued before, then the socket is closed.
    void close();
    // Ends at once without close_notify; queued output is dropped.
    void abort();

    // The upgrade request once it has been read.
    std::optional<UpgradeRequest> request() const;
    // The subject of the client's certificate; "" when it sent none.
    std::string peerSubject() const;
    // The client's certificate verified against the authorities the Access Point asked for.
    bool peerVerified() const;
    // Waits until the connection has ended; true when it has.
    bool waitEnded(int timeoutMs) const;
    // Why it ended ("" while it runs).
    std::string endReason() const;

private:
    enum class Action { Bytes, KeyUpdate, Close };
    struct Output {
        Action action;
        std::vector<uint8_t> bytes;
    };

    void serve();
    bool readRequest(std::vector<uint8_t>& rest);
    void handleRecord(const ApRecord& record);
    // Waits for input or queued output; returns the bytes read (> 0), 0 when the peer closed, -1 on
    // an error or when the connection is to end.
    int readSome(uint8_t* buffer, int capacity);
    // Writes the queued output; false when the connection is to end.
    bool flush();
    bool writeAll(const std::vector<uint8_t>& bytes);
    void queue(Output output);
    // A flushed batch of that many bytes left the queue.
    void written(size_t bytes);
    void end(const std::string& reason);
    // Ends the connection and frees the TLS connection and the socket.
    void release();

    const uint64_t number;
    int socket;
    ApScript& script;
    ReceivedLog& log;
    const bool keepReceived;
    std::unique_ptr<platform::TlsServerConnection> tls;
    platform::EventWaker wake;
    ApChannels channelTable;
    std::vector<std::unique_ptr<ApService>> serviceList;
    ApAuthScript authScript{*this};
    std::atomic<bool> aborted{false};
    bool upgraded = false; // the upgrade answer is out; connection thread only

    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable endedChanged;
    mutable std::condition_variable drained; // queuedBytes went down, or the connection ended
    std::vector<Output> pending;
    size_t queuedBytes = 0; // queued and not yet written
    std::optional<UpgradeRequest> upgrade;
    std::string subject;
    bool subjectVerified = false;
    std::string reason;
    bool ended = false;
};

} // namespace testap
