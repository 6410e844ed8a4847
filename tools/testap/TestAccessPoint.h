#pragma once

#include "base/objects/Reference.h"
#include "testap/ApConnection.h"
#include "testap/ApScript.h"
#include "testap/ApService.h"
#include "testap/ReceivedLog.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class TlsServerContext;
}

namespace testap {

class ApListener;

// The server side of the tunnel protocol, for tests and the demo: a TLS server that answers the
// HTTP upgrade and then speaks QRTP records, each connection on its own thread. It answers a PING
// on channel 0 with ACK [9] and leaves every other answer to the hooks of its script. Not part of
// the product.
class TestAccessPoint {
public:
    struct Config {
        std::string address = "127.0.0.1";
        uint16_t port = 0;                // 0: any free port, see port()
        std::string certificateChainFile; // PEM: the server certificate, then its issuers
        std::string keyFile;              // PEM
        // Ask clients for a certificate (not requiring one), listing the authorities of
        // clientCaFile as acceptable (an empty list without a file).
        bool requestClientCertificate = false;
        std::string clientCaFile; // PEM; a file given here also turns the request on
        // Keep every received record in received(); a long-running Access Point that only logs
        // turns it off.
        bool keepReceived = true;
        // The most application bytes per TLS record it sends (0: as many as TLS allows). Small
        // values play an Access Point whose writes reach the client as many tiny records.
        int recordBytes = 0;
        // What every connection does with records that no hook takes, asked in this order.
        std::vector<ApServiceFactory> services;
    };

    explicit TestAccessPoint(Config config);
    ~TestAccessPoint();
    TestAccessPoint(const TestAccessPoint&) = delete;
    TestAccessPoint& operator=(const TestAccessPoint&) = delete;

    // Loads the certificate and key and starts listening. Throws std::runtime_error on failure.
    void start();
    // Stops listening, ends every connection and joins every thread. Also done by the destructor.
    void stop();
    // The port listened on (the bound one when the configuration gave 0).
    uint16_t port() const;

    ApScript& script() { return scripted; }
    ReceivedLog& received() { return log; }

    // Connections in the order they were accepted, ended ones included.
    std::vector<Reference<ApConnection>> connections() const;
    // The connection with that index (0 = first accepted); null after the time-out.
    Reference<ApConnection> waitForConnection(size_t index, int timeoutMs) const;

private:
    void accepted(int socket);

    Config config;
    ApScript scripted;
    ReceivedLog log;
    std::unique_ptr<platform::TlsServerContext> context;
    Reference<ApListener> listener;

    mutable std::mutex mutex; // guards the connection list and stopping
    mutable std::condition_variable connectionAdded;
    std::vector<Reference<ApConnection>> connectionList;
    bool stopping = false;
};

} // namespace testap
