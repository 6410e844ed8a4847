#pragma once

#include "base/threads/SimpleMutex.h"
#include "base/threads/Thread.h"
#include "platform/net/EventWaker.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPSendQueue.h"
#include "qrtp/engine/ReadHold.h"
#include "qrtp/engine/SendGate.h"
#include "qrtp/record/QRTPRecordFramer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Ezo;
class SSLSocket;
class QRTPChannelConnectionListener;
class QRTPChannelDatagramListener;
class QRTPChannelReceiver;

// One upgraded TLS connection to one Access Point, multiplexing numbered channels for every tunnel
// of the process that talks to it. It pings after 10 idle seconds and removes itself from the
// tunnel registry after 90 seconds without traffic and without users.
//
// I/O: the engine's thread alone reads and writes the connection, which it switches to
// non-blocking. It reads whatever has arrived, takes every complete record out of it and hands
// each to the receiver of its channel (no lock held). Other threads queue records (QRTPSendQueue,
// bounded) and wake the thread, which writes them as the socket takes them, several records per
// TLS write. The thread waits in poll on the socket and its wake-up, with a time-out taken from the
// next ping or removal time. No lock is held while the socket is read or written. A receiver that
// can take no more engages the thread's ReadHold: reading stops until it is released, but the
// end of the connection is still seen.
//
// Lifetime: its owner holds it in a Reference and, before dropping it, calls stop(). The thread,
// once its loop has ended, waits for that stop() before it gives back its own reference, so the
// engine never disappears under the owner that made it.
class QRTPChannelEngine : public Thread {
public:
    static constexpr int DEFAULT_POLL_INTERVAL_MS = 10000;
    static constexpr int64_t PING_AFTER_SECONDS = 10;
    static constexpr int64_t IDLE_REMOVAL_SECONDS = 90;
    // How long sendQRTPRecord waits for room in a full send queue (the old blocking send's
    // time-out).
    static constexpr int DEFAULT_SEND_TIMEOUT_MS = 120000;
    // How long an ending engine goes on writing its last records (the CLOSE of every channel).
    static constexpr int FINAL_FLUSH_MS = 2000;

    // The socket is connected and upgraded; it is not owned and must outlive the thread, which
    // alone uses it from now on. Starts the thread.
    QRTPChannelEngine(SSLSocket* socket, const std::string& name);
    ~QRTPChannelEngine() override;

    void run() override;

    // A new open channel with one reference, linked to the receiver, on an id that no listed
    // channel holds and that is not reserved (after 32767 the ids start over at 1). silent: no
    // CLOSE is ever sent for it. Ezo 5030027 once the engine's thread has ended its channels,
    // Ezo 5030015 when every id is taken.
    QRTPChannel* openChannel(QRTPChannelReceiver* receiver, const char* file, int line, bool silent = false);
    // Ids of long-lived channels, skipped when new ids are given out.
    void reserveChannelId(uint16_t id);
    void releaseChannelId(uint16_t id);
    void addChannelRef(QRTPChannel* channel);
    // The last reference makes the channel closing; the engine thread then sends CLOSE(0) (unless
    // silent) and calls onChannelDisconnect. The last reference of a closed channel deletes it.
    void releaseChannelRef(QRTPChannel* channel);
    // The caller gives up its channel (also one offered and never connected).
    void closeChannel(QRTPChannel* channel);
    // Its receiver is going away: the channel becomes obsolete and is closed at the next
    // collection. Returns once no callback of that receiver runs any more (at once on the engine
    // thread itself), so the caller must not hold a lock that the receiver's callbacks take.
    void detachReceiver(QRTPChannel* channel);

    // Queues a record; waits while the send gate is closed, and up to the send time-out for room.
    // The length queued, or below it when the record could not be queued (the engine is bad, or
    // no room came in time: then only this record failed and the engine stays good). Throws the
    // writer's Ezo on (a record too long for its type; nothing is queued). On the engine thread it
    // never waits.
    int sendQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type);
    // Takes an offered TCP channel into service and sends CONNECT. Ezo 5030027 once the engine's
    // thread has ended its channels.
    void connectChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver);
    // Refuses an offered channel, or closes a connected one with CLOSE(0 refused / 1 otherwise).
    void refuseChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver, bool refused);

    // True when the engine is bad; with ping, a ping that cannot be queued makes it so.
    bool isBad(bool ping);
    void sendLogoffRequest();
    void sendSSOResponse(const uint8_t* payload, int length);

    int addUsers(int delta);
    int getUsers();

    // Not owned; null clears.
    void setConnectionListener(QRTPChannelConnectionListener* listener);
    void setDatagramListener(QRTPChannelDatagramListener* listener);

    // Ends the engine: its thread closes every channel and ends; joined unless called on the
    // engine thread itself.
    void stop();

    std::string getName() const { return name; }
    std::string getHost() const { return host; }

    // Held closed while the user answers a prompt of the Access Point: meanwhile the engine thread
    // reads nothing (it still writes what is queued) and sendQRTPRecord waits. Direct writes
    // (pings, CLOSE, CONNECT, logoff, SSO) pass. An end of the connection meanwhile fails every
    // channel at once.
    void closeSendGate();
    void openSendGate();

    // The longest wait of the thread without a deadline (tests shorten it).
    void setPollInterval(int milliseconds);
    // How long sendQRTPRecord waits for room (tests shorten it).
    void setSendTimeout(int milliseconds) { sendTimeoutMs.store(milliseconds); }
    // Makes the thread collect closing channels and take its idle step now (after a test moved
    // the clock).
    void wakeUp();

    // True on the thread of any channel engine.
    static bool onEngineThread();
    // True on this engine's thread.
    bool onThisEngine() const;

private:
    // Thrown out of a pass to end the loop without the failure path.
    struct EndLoop {};

    void loop();
    bool pass();
    int64_t idleStep(); // the milliseconds until the next deadline, or the poll interval
    // The gate is open and no receiver holds reading.
    bool readable() const;
    void readAvailable();
    void flush();
    void finalFlush();
    void waitForSocket(int timeoutMs);
    // The connection ended while reading was paused: ends the engine, unless the reads that a
    // spent budget holds back are still to take what came before the end.
    void endedWhilePaused(int fd);
    void collectClosingChannels();
    // Engine thread, or refuseChannel: CLOSE(0) unless silent, onChannelDisconnect, then deleted
    // when no reference is left.
    void close(QRTPChannel* channel);
    void failAll(const Ezo& error);
    void closeAll();

    void dispatch(const QRTPRecordFramer::Record& record);
    void dispatchChannelZero(const uint8_t* payload, int length, uint8_t type);
    void offer(const uint8_t* payload, int length, uint16_t id);
    void storeCookies(const uint8_t* payload, int length);

    // Queues a record that does not wait for the gate or for room; false (and bad) on failure,
    // logged with what.
    bool writeDirect(const uint8_t* payload, int length, uint8_t type, uint16_t id, const char* what);

    // Under the lock.
    QRTPChannel* findListed(uint16_t id); // state Offered or Open
    bool idInUse(uint16_t id) const;
    void addToList(QRTPChannel* channel);
    std::list<QRTPChannel*>::iterator removeFromList(std::list<QRTPChannel*>::iterator at);
    bool isListed(QRTPChannel* channel) const;
    // The caller gives up one reference; true when the channel now waits for the collection.
    bool dropReference(QRTPChannel* channel);
    void stamp();
    void requestCollection();

    // Marks a call of the receiver as running, from its making (under the engine lock, while the
    // receiver is still linked) to its end; detachReceiver waits until no mark names the receiver.
    class CallbackMark {
    public:
        CallbackMark(QRTPChannelEngine& engine, QRTPChannelReceiver* receiver);
        ~CallbackMark();
        CallbackMark(const CallbackMark&) = delete;
        CallbackMark& operator=(const CallbackMark&) = delete;

    private:
        QRTPChannelEngine& engine;
        QRTPChannelReceiver* previous; // a call this one runs inside of
    };

    SSLSocket* const socket;
    const std::string name;
    const std::string host;
    SimpleMutex lock;
    platform::EventWaker wake;       // records queued, collection wanted, gate opened, stop
    platform::EventWaker stopSignal; // stop() was called
    SendGate gate;
    QRTPSendQueue queue{wake};
    // Engaged by a receiver whose budget is spent: the thread reads nothing meanwhile (it still
    // writes), and the records already read wait in the framer.
    const std::shared_ptr<ReadHold> readHold = std::make_shared<ReadHold>(&wake);

    // Guarded by lock.
    std::list<QRTPChannel*> channels;
    std::unordered_multimap<uint16_t, QRTPChannel*> listedIds; // every listed channel, by id
    std::unordered_set<QRTPChannel*> ended;                    // closed but still referenced
    bool closed = false; // the thread closed every channel: no new one is opened
    std::set<uint16_t> reserved{0};
    uint16_t lastId = 0;
    int users = 1;

    // Which receiver the engine thread is calling; detachReceiver waits for it to change.
    std::mutex callbackMutex;
    std::condition_variable callbackEnded;
    QRTPChannelReceiver* calling = nullptr;

    std::atomic<int64_t> lastTraffic;
    std::atomic<bool> collectWanted{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> bad{false};
    std::atomic<QRTPChannelConnectionListener*> connectionListener{nullptr};
    std::atomic<QRTPChannelDatagramListener*> datagramListener{nullptr};
    std::atomic<int> pollIntervalMs{DEFAULT_POLL_INTERVAL_MS};
    std::atomic<int> sendTimeoutMs{DEFAULT_SEND_TIMEOUT_MS};

    // Engine thread only.
    QRTPRecordFramer framer;
    std::vector<uint8_t> output; // the bytes of the current TLS write
    size_t outputLength = 0;
    size_t outputSent = 0;
    bool readBlocked = false;  // the last read would have blocked
    bool writeBlocked = false; // the last write would have blocked
    bool readWantsWrite = false;
    bool writeWantsWrite = false;
    bool moreToRead = false; // the last pass stopped reading before the socket ran dry
    bool pong = true;        // the last ping was answered
    bool endKept = false;    // the connection has ended, and its last bytes wait for the reads
};
