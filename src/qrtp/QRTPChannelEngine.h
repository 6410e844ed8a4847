#pragma once

#include "base/SimpleMutex.h"
#include "base/Thread.h"
#include "platform/EventWaker.h"
#include "qrtp/QRTPIOSSLImpl.h"
#include "qrtp/QRTPRecordStream.h"
#include "qrtp/SendGate.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>

class Ezo;
class SSLSocket;
class QRTPChannelConnectionListener;
class QRTPChannelDatagramListener;
class QRTPChannelReceiver;
struct QRTPChannel;

// One upgraded TLS connection to one Access Point, multiplexing numbered channels for every tunnel
// of the process that talks to it. Its thread reads records and hands each to the receiver of its
// channel; any thread may send. It pings after 10 idle seconds and removes itself from the tunnel
// registry after 90 seconds without traffic and without users.
//
// Lifetime: its owner holds it in a Reference and, before dropping it, calls stop(). The thread,
// once its loop has ended, waits for that stop() before it gives back its own reference, so the
// engine never disappears under the owner that made it.
class QRTPChannelEngine : public Thread {
public:
    static constexpr int DEFAULT_POLL_INTERVAL_MS = 10000;
    static constexpr int64_t PING_AFTER_SECONDS = 10;
    static constexpr int64_t IDLE_REMOVAL_SECONDS = 90;

    // The socket is connected and upgraded; it is not owned and must outlive the thread. Starts
    // the thread.
    QRTPChannelEngine(SSLSocket* socket, const std::string& name);
    ~QRTPChannelEngine() override;

    void run() override;

    // A new open channel with one reference, linked to the receiver. silent: no CLOSE is ever
    // sent for it. Ezo 5030027 once the engine's thread has ended its channels.
    QRTPChannel* openChannel(QRTPChannelReceiver* receiver, const char* file, int line, bool silent = false);
    // Ids of long-lived channels, skipped when new ids are given out.
    void reserveChannelId(uint16_t id);
    void releaseChannelId(uint16_t id);
    void addChannelRef(QRTPChannel* channel);
    // The last reference makes the channel closing; the engine thread then sends CLOSE(0) (unless
    // silent) and calls onChannelDisconnect.
    void releaseChannelRef(QRTPChannel* channel);
    // The caller gives up its channel (also one offered and never connected).
    void closeChannel(QRTPChannel* channel);
    // Its receiver is going away: the channel becomes obsolete and is closed at the next collection.
    void detachReceiver(QRTPChannel* channel);

    // Waits while the send gate is closed; the length written, below it on failure (the engine is
    // then bad). Throws the writer's Ezo on (the engine is then bad too).
    int sendQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type);
    // Takes an offered TCP channel into service and sends CONNECT.
    void connectChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver);
    // Refuses an offered channel, or closes a connected one with CLOSE(0 refused / 1 otherwise).
    void refuseChannel(QRTPChannel* channel, QRTPChannelReceiver* receiver, bool refused);

    // True when the engine is bad; with ping, a ping that cannot be written makes it so.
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

    // Held closed while the user answers a prompt of the Access Point: neither the engine thread
    // nor sendQRTPRecord go on meanwhile. Direct writes (pings, CLOSE, CONNECT, logoff, SSO) pass.
    void closeSendGate();
    void openSendGate();

    // How long the thread waits for input before its idle step (tests shorten it).
    void setPollInterval(int milliseconds) { pollIntervalMs.store(milliseconds); }
    // Makes the thread collect closing channels and take its idle step now (after a test moved
    // the clock).
    void wakeUp() { wake.signal(); }

private:
    // Thrown out of a pass to end the loop without the failure path.
    struct EndLoop {};

    bool pass(uint8_t* buffer);
    void idleStep();
    void collectClosingChannels();
    // Engine thread, or refuseChannel: CLOSE(0) unless silent, onChannelDisconnect, delete.
    void close(QRTPChannel* channel);
    void failAll(const Ezo& error);
    void closeAll();

    void dispatch(const uint8_t* payload, int length, uint8_t type, uint16_t id);
    void dispatchChannelZero(const uint8_t* payload, int length, uint8_t type);
    void deliver(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type);
    void offer(const uint8_t* payload, int length, uint16_t id);
    void storeCookies(const uint8_t* payload, int length);

    // Under the lock: writes a record that does not wait for the gate; false (and bad) on failure,
    // logged with what.
    bool writeDirect(const uint8_t* payload, int length, uint8_t type, uint16_t id, const char* what);
    QRTPChannel* findListed(uint16_t id); // under the lock; state OFFERED or OPEN
    void stamp();                         // under the lock
    void requestCollection();             // under the lock

    SSLSocket* const socket;
    const std::string name;
    const std::string host;
    QRTPIOSSLImpl io;
    QRTPRecordStream stream;
    SimpleMutex lock;
    platform::EventWaker wake;       // collection or idle step wanted
    platform::EventWaker stopSignal; // stop() was called
    SendGate gate;

    // Guarded by lock.
    std::list<QRTPChannel*> channels;
    bool closed = false; // the thread closed every channel: no new one is opened
    std::set<uint16_t> reserved{0};
    uint16_t lastId = 0;
    int users = 1;
    int64_t lastTraffic;

    std::atomic<bool> stopping{false};
    std::atomic<bool> bad{false};
    std::atomic<QRTPChannelConnectionListener*> connectionListener{nullptr};
    std::atomic<QRTPChannelDatagramListener*> datagramListener{nullptr};
    std::atomic<int> pollIntervalMs{DEFAULT_POLL_INTERVAL_MS};
    bool pong = true; // engine thread only: the last ping was answered
};
