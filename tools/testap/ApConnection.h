#pragma once

#include "base/threads/Thread.h"
#include "platform/net/EventWaker.h"
#include "platform/net/SocketPoll.h"
#include "testap/ApService.h"
#include "testap/login/ApAuthScript.h"
#include "testap/record/ApChannels.h"
#include "testap/record/ApRecord.h"
#include "testap/record/ApRecords.h"
#include "testap/upgrade/UpgradeRequest.h"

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
// the upgrade request and its answer, then QRTP records both ways; or, instead of an upgrade, a
// logout request and its answer. Everything that goes out is queued and written by the
// connection's own thread (a TLS connection must not be used by two threads at once), so tests
// and hooks may send from any thread; the order of sends is kept.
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
    // The same from a payload that needs no copy of its own.
    bool queueRecord(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length);
    // True when less than limit bytes of output wait to be taken by the connection's thread;
    // otherwise wakeWhenBelow (may be null) is signalled once they are, or the connection ended.
    // Lets a producer (the relay) keep pace with the client without waiting itself. One waker at a
    // time; its owner calls forgetDrainWaker before it goes.
    bool queuedBelow(size_t limit, platform::EventWaker* wakeWhenBelow);
    void forgetDrainWaker(const platform::EventWaker* waker);
    // The connection's thread handles no further records until every hold is resumed (from any
    // thread); its output still goes out meanwhile. A service whose queue toward a slow party
    // is full holds the input, so the client's bytes wait in the network rather than in memory.
    void holdInput();
    void resumeInput();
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
    // True on the connection's own thread (services serve their sockets there).
    bool onItsThread() const;
    // Scripted logins and the client's answers to them.
    ApAuthScript& auth() { return authScript; }

    // Queues a TLS key update.
    void sendKeyUpdate();
    // The most application bytes of one TLS record written from now on (0 or less: as many as TLS
    // allows). Before start().
    void setRecordBytes(int bytes);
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
    // Answers a logout request as scripted and ends the connection.
    void answerLogout(const UpgradeRequest& request);
    void handleRecord(const ApRecord& record);
    // Waits for input or queued output; returns the bytes read (> 0), 0 when the peer closed, -1 on
    // an error or when the connection is to end.
    int readSome(uint8_t* buffer, int capacity);
    // Waits, writing output, while the input is held; false when the connection is to end.
    bool waitWhileHeld();
    // Waits for the client's socket (when withSocket), the wake-up or a service's news, then serves
    // the services; false when the wait failed (the connection ended).
    bool waitForEvents(bool withSocket, bool& socketReady);
    // The services' turn: what they were told, their time-outs, their sockets when found ready.
    void serveServices();
    // Writes the queued output; false when the connection is to end.
    bool flush();
    // nullptr, or why the connection must end (after a Close, or a failed write).
    const char* writeOutputs(std::vector<Output>& outputs);
    bool writeAll(const std::vector<uint8_t>& bytes);
    // Keeps a written-out buffer for the next output.
    void recycle(std::vector<uint8_t>& bytes);
    void queue(Output output);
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
    // The services whose descriptor the last wait found readable.
    std::vector<ApService*> readyServices;
    std::vector<platform::PollEntry> waitEntries;
    int readsBeforeServing = 0;
    int writeChunk; // the bytes of one TLS write, so of one TLS record at most
    std::atomic<bool> aborted{false};
    std::atomic<int> holds{0};
    bool upgraded = false; // the upgrade answer is out; connection thread only

    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable endedChanged;
    // Output not yet taken by the connection's thread; consecutive bytes share one entry, so a
    // flush writes many records per TLS record. Bounded by its producers: the relay waits for
    // queuedBelow, everything else sends a record in answer to one received.
    std::vector<Output> pending;
    size_t queuedBytes = 0;                     // bytes in pending
    platform::EventWaker* drainWaker = nullptr; // signalled once the queue is taken
    std::vector<uint8_t> spare;                 // empty, with capacity
    std::optional<UpgradeRequest> upgrade;
    std::string subject;
    bool subjectVerified = false;
    std::string reason;
    bool ended = false;
};

} // namespace testap
