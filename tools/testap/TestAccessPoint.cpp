/*
 * Runs a TLS test server around a listener and a list of connections. start builds the TLS
 * context, then the listener, whose callback accepted wraps each socket in a connection, starts it
 * and lists it. stop ends the listener first and then the connections. A set listener marks the
 * server as running, while the mutex guards the list and the stopping flag, which accepted shares
 * with the other methods.
 */
#include "testap/TestAccessPoint.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/tls/TlsServerContext.h"
#include "testap/ApListener.h"

#include <chrono>
#include <stdexcept>

namespace testap {

TestAccessPoint::TestAccessPoint(Config config) : config(std::move(config)) {}

TestAccessPoint::~TestAccessPoint() {
    stop();
}

void TestAccessPoint::start() {
    if (listener)
        throw std::runtime_error("the test Access Point is running already");
    auto tlsContext =
        std::make_unique<platform::TlsServerContext>(config.certificateChainFile, config.keyFile);
    if (config.requestClientCertificate || !config.clientCaFile.empty())
        tlsContext->requestClientCertificate(config.clientCaFile);
    context = std::move(tlsContext);
    {
        // Cleared before the listener starts: after an earlier stop the flag is still true, and
        // accepted would close every new socket.
        std::lock_guard lock(mutex);
        stopping = false;
    }
    Reference<ApListener> made(
        new ApListener(config.address, config.port, [this](int socket) { accepted(socket); }));
    if (!made->start())
        throw std::runtime_error("cannot start the accept thread");
    // Set last, so a throw above leaves listener null and start can be tried again.
    listener = made;
    LOG_INFO("testap: listening on %s:%u", config.address.c_str(), static_cast<unsigned>(port()));
}

void TestAccessPoint::stop() {
    if (!listener)
        return;
    listener->stop();
    listener.release();
    std::vector<Reference<ApConnection>> all;
    {
        std::lock_guard lock(mutex);
        // A callback that gets the lock after this closes its socket, so no connection joins the
        // list once it has been copied.
        stopping = true;
        all = connectionList;
    }
    // Every connection is told to end before the first join, so they wind down side by side. The
    // mutex is free meanwhile, so connections() does not block on a slow join.
    for (const Reference<ApConnection>& connection : all)
        connection->abort();
    for (const Reference<ApConnection>& connection : all)
        connection->join();
    LOG_INFO("testap: stopped");
}

uint16_t TestAccessPoint::port() const {
    return listener ? listener->port() : 0;
}

void TestAccessPoint::accepted(int socket) {
    std::lock_guard lock(mutex);
    if (stopping) {
        platform::closeSocket(socket);
        return;
    }
    // Ids start at 1, so the connection at index 0 has id 1. The list is never cleared, so
    // numbering goes on after a restart.
    const uint64_t id = connectionList.size() + 1;
    Reference<ApConnection> connection;
    try {
        connection =
            new ApConnection(id, socket, *context, scripted, log, config.keepReceived, config.services);
    } catch (const std::exception& error) {
        LOG_ERROR("testap: cannot serve connection %llu: %s", static_cast<unsigned long long>(id),
                  error.what());
        platform::closeSocket(socket);
        return;
    }
    connection->setRecordBytes(config.recordBytes);
    LOG_INFO("testap: connection %llu accepted", static_cast<unsigned long long>(id));
    if (!connection->start()) {
        LOG_ERROR("testap: cannot start a thread for connection %llu", static_cast<unsigned long long>(id));
        return;
    }
    // Only started connections are listed, so stop never joins one whose thread failed to start.
    connectionList.push_back(connection);
    connectionAdded.notify_all();
}

std::vector<Reference<ApConnection>> TestAccessPoint::connections() const {
    std::lock_guard lock(mutex);
    return connectionList;
}

Reference<ApConnection> TestAccessPoint::waitForConnection(size_t index, int timeoutMs) const {
    std::unique_lock lock(mutex);
    if (!connectionAdded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return connectionList.size() > index; }))
        return {};
    return connectionList[index];
}

} // namespace testap
