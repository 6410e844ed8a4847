#pragma once

#include "base/objects/Reference.h"
#include "testap/ApService.h"
#include "testap/record/ApRecords.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testap {

class ApConnection;

// The Access Point's address service and the flows it opens toward clients, shared by every
// connection of a test Access Point (put factory() into Config::services).
//
// ACQUIRE_IP 37 gets an address of the pool, the requested one when it is free, as
// ACQUIRE_IP_REPLY 38 `04 a b c d`, or an ALERT while refusals are scripted; RELEASE_IP 39 and the
// end of the connection give it back. offer() opens a channel (OPEN_CHANNEL 40): a TCP offer waits
// for the client's CONNECT 42, answers ACK [42], and is closed by the Access Point when no CONNECT
// came within the offer time-out; a UDP flow is open at once. DATA of a flow is kept for the test,
// and send() carries the test's bytes to the client. Addresses are a.b.c.d as 0xaabbccdd.
class ApAddressService {
public:
    struct Settings {
        uint32_t firstAddress = 0x0A400001; // 10.64.0.1
        unsigned poolSize = 8;
        int offerTimeoutMs = 60000;
        // How often the own thread looks for offers past their time-out.
        int expiryCheckMs = 1000;
    };

    struct Request {
        uint64_t connection = 0;
        uint16_t channel = 0;
        uint32_t requested = 0;
        std::vector<uint8_t> payload;
    };

    struct Lease {
        uint64_t connection = 0;
        uint16_t channel = 0;
        uint32_t address = 0;
    };

    enum class FlowState {
        Offered,        // TCP, waiting for CONNECT
        Established,    // TCP after CONNECT (ACK [42] sent); UDP from the offer
        ClosedByClient, // the client's CLOSE after it had connected (UDP: any CLOSE)
        Refused,        // the client's CLOSE before it connected
        TimedOut,       // no CONNECT in time: closed by the Access Point
        ClosedByAp,
    };

    struct Flow {
        uint64_t connection = 0;
        uint16_t channel = 0;
        uint8_t protocol = 0;
        FlowState state = FlowState::Offered;
        int closeReason = -1;                        // of the client's CLOSE
        std::vector<uint8_t> received;               // TCP: the byte stream
        std::vector<std::vector<uint8_t>> datagrams; // UDP: one entry per DATA record
        int64_t offeredAtMs = 0;                     // platform::Clock monotonic
    };

    explicit ApAddressService(Settings settings);
    ApAddressService() : ApAddressService(Settings()) {}
    ~ApAddressService();
    ApAddressService(const ApAddressService&) = delete;
    ApAddressService& operator=(const ApAddressService&) = delete;

    // The factory for Config::services; the service must outlive the Access Point's connections.
    ApServiceFactory factory();

    // From now on acquire requests get ALERT code (with the message), until acceptAcquisitions().
    void refuseAcquisitions(uint32_t code, const std::string& message);
    void acceptAcquisitions();
    // While off, acquire requests get no answer at all.
    void setAnswering(bool on);

    // Takes the address of that acquire channel back and closes the channel (what the client sends
    // there afterwards is ignored by the connection).
    void revoke(ApConnection& connection, uint16_t channel);

    std::vector<Request> requests() const;
    std::optional<Request> waitForRequest(size_t index, int timeoutMs) const;
    std::vector<Lease> leases() const;
    // Waits until match(leases()) holds; false after the time-out.
    bool waitForLeases(const std::function<bool(const std::vector<Lease>&)>& match, int timeoutMs) const;

    // Opens a flow toward the client; returns its channel.
    uint16_t offer(ApConnection& connection, const ChannelOffer& offer);
    // DATA on the flow's channel (a datagram for UDP).
    bool send(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& bytes);
    // Closes the flow from the Access Point's side.
    void close(ApConnection& connection, uint16_t channel);
    std::optional<Flow> flow(uint64_t connection, uint16_t channel) const;
    bool waitForFlow(uint64_t connection, uint16_t channel, const std::function<bool(const Flow&)>& match,
                     int timeoutMs) const;
    // Closes every TCP offer that got no CONNECT within the offer time-out (the own thread calls it
    // every expiryCheckMs; tests that move the clock call it themselves).
    void expireOffers();

    // The per-connection side; public for the factory's forwarder.
    bool handle(ApConnection& connection, const std::vector<uint8_t>& payload, uint16_t channel,
                uint8_t type);
    void connectionEnded(uint64_t connection);

private:
    using FlowKey = std::pair<uint64_t, uint16_t>;

    void acquireRequest(ApConnection& connection, uint16_t channel, const std::vector<uint8_t>& payload);
    void releaseRequest(uint64_t connection, uint16_t channel);
    // Under the mutex: the address to give, 0 when the pool is exhausted.
    uint32_t pick(uint32_t requested) const;
    bool flowRecord(ApConnection& connection, uint16_t channel, uint8_t type,
                    const std::vector<uint8_t>& payload);
    void expiryLoop();

    const Settings settings;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::optional<std::pair<uint32_t, std::string>> refusal;
    bool answering = true;
    std::vector<Request> requestList;
    std::vector<Lease> leaseList;
    std::map<FlowKey, Flow> flows;
    std::map<uint64_t, Reference<ApConnection>> connections; // of open flows, for expiry
    bool ending = false;
    std::thread expiry;
};

} // namespace testap
