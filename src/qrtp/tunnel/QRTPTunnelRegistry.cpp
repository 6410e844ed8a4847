#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/engine/ChannelEngineReaper.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/tls/SSLSocket.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "qrtp/tunnel/QRTPTunnelListener.h"
#include "qrtp/tunnel/TunnelModuleState.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

using EntryPtr = std::unique_ptr<ChannelEngineEntry>;

// Stops the engine of an entry already taken out of the registry, without a lock (stopping joins
// the engine thread). On the engine's own thread the entry is retired instead: its socket is
// still in use until that thread ends.
void stopEntry(EntryPtr entry) {
    entry->engine->stop();
    if (entry->engine->isCurrentThread()) {
        ScopedLock guard(tunnelRegistryLock());
        tunnelModuleState().retired.push_back(std::move(entry));
        return;
    }
    entry->engine.release();
    entry->socket.reset();
}

// Deletes the sockets of retired engines whose threads are over (joining them first).
void reapRetired() {
    std::list<EntryPtr> retired;
    {
        ScopedLock guard(tunnelRegistryLock());
        auto& list = tunnelModuleState().retired;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->engine->isCurrentThread()) {
                ++it;
            } else {
                retired.push_back(std::move(*it));
                it = list.erase(it);
            }
        }
    }
    for (EntryPtr& entry : retired) {
        entry->engine->join();
        entry->engine.release();
        entry->socket.reset();
    }
}

std::string engineName(const std::string& host, uint16_t port) {
    return port == 443 ? host : host + ":" + std::to_string(port);
}

// Under the registry lock: the entry of the engine, or the end of the list.
std::list<EntryPtr>::iterator entryOf(QRTPChannelEngine* engine) {
    auto& engines = tunnelModuleState().engines;
    for (auto it = engines.begin(); it != engines.end(); ++it)
        if ((*it)->engine.get() == engine)
            return it;
    return engines.end();
}

// The engine's entry taken out of the registry, or null when it is not listed or has users again.
EntryPtr takeUnusedEntry(QRTPChannelEngine* engine) {
    ScopedLock guard(tunnelRegistryLock());
    const auto found = entryOf(engine);
    if (found == tunnelModuleState().engines.end() || engine->getUsers() > 0)
        return nullptr;
    EntryPtr removed = std::move(*found);
    tunnelModuleState().engines.erase(found);
    return removed;
}

} // namespace

QRTPTunnel::~QRTPTunnel() {
    StaticMutex* lock = tunnelRegistryLock();
    lock->lock();
    TunnelModuleState& state = tunnelModuleState();
    if (--state.tunnelCount == 0) {
        // Engines the reaper is removing are gone too once the last tunnel is.
        lock->unlock();
        ChannelEngineReaper::drain();
        lock->lock();
        while (!state.engines.empty()) {
            EntryPtr entry = std::move(state.engines.front());
            state.engines.pop_front();
            lock->unlock();
            stopEntry(std::move(entry));
            lock->lock();
        }
        // Engines stopped just now may have handed removals over while they closed their channels:
        // those are over too before the last tunnel is.
        lock->unlock();
        ChannelEngineReaper::drain();
        lock->lock();
    }
    lock->unlock();
    reapRetired();
}

QRTPChannelEngine* QRTPTunnel::findChannelEngine(const std::string& host, uint16_t port, bool check) {
    ScopedLock guard(tunnelRegistryLock());
    for (const EntryPtr& entry : tunnelModuleState().engines) {
        // The ping of a check is only queued: it does not wait for the connection.
        if (entry->port == port && compareNoCase(entry->host, host) == 0 && !entry->engine->isBad(check)) {
            entry->engine->addUsers(1);
            return entry->engine.get();
        }
    }
    return nullptr;
}

QRTPChannelEngine* QRTPTunnel::getChannelEngine(const std::string& host, uint16_t port, bool check) {
    reapRetired();
    // Held across the connect: other tunnels wait for it, engine threads never do.
    ScopedLock guard(getModuleLock());
    if (tunnelListener != nullptr && tunnelListener->isConnectBlocked(host, port))
        throw Ezo(qrtp::kCouldNotConnect);
    if (QRTPChannelEngine* engine = findChannelEngine(host, port, check)) {
        if (tunnelListener != nullptr)
            tunnelListener->onTunnelConnected(host, port);
        return engine;
    }

    std::unique_ptr<SSLSocket> socket;
    try {
        socket.reset(connect(host, port));
    } catch (const Ezo&) {
        if (tunnelListener != nullptr)
            tunnelListener->onTunnelDisconnected(host, port);
        throw;
    }
    auto entry = std::make_unique<ChannelEngineEntry>();
    try {
        // The engine starts with one user: the caller's.
        entry->engine =
            Reference<QRTPChannelEngine>(new QRTPChannelEngine(socket.get(), engineName(host, port)));
    } catch (...) {
        socket->close();
        throw;
    }
    entry->socket = std::move(socket);
    entry->host = host;
    entry->port = port;
    if (tunnelListener != nullptr)
        tunnelListener->onTunnelConnected(host, port);
    QRTPChannelEngine* engine = entry->engine.get();
    ScopedLock registry(tunnelRegistryLock());
    tunnelModuleState().engines.push_back(std::move(entry));
    return engine;
}

void QRTPTunnel::addChannelEngineRef(QRTPChannelEngine* engine) {
    ScopedLock guard(tunnelRegistryLock());
    if (entryOf(engine) == tunnelModuleState().engines.end())
        throw Ezo(qrtp::kEngineNotRegistered);
    engine->addUsers(1);
}

void QRTPTunnel::releaseChannelEngine(QRTPChannelEngine* engine) {
    {
        // The count goes down at once, also on an engine thread: the registry lock is held only
        // for a moment.
        ScopedLock guard(tunnelRegistryLock());
        if (entryOf(engine) == tunnelModuleState().engines.end() || engine->addUsers(-1) > 0 ||
            !engine->isBad(false))
            return;
    }
    // The last user of a bad engine removes it: a listener call and a join, handed to the reaper
    // on an engine thread.
    if (QRTPChannelEngine::onEngineThread())
        ChannelEngineReaper::removeBad(engine, tunnelListener);
    else
        removeBadChannelEngine(engine, tunnelListener);
}

void QRTPTunnel::removeBadChannelEngine(QRTPChannelEngine* engine, QRTPTunnelListener* listener) {
    EntryPtr removed = takeUnusedEntry(engine);
    if (!removed)
        return;
    if (listener != nullptr)
        listener->onTunnelDisconnected(removed->host, removed->port);
    stopEntry(std::move(removed));
}

void QRTPTunnel::removeChannelEngine(QRTPChannelEngine* engine) {
    if (QRTPChannelEngine::onEngineThread()) {
        ChannelEngineReaper::remove(engine);
        return;
    }
    EntryPtr removed = takeUnusedEntry(engine);
    if (!removed)
        return;
    stopEntry(std::move(removed));
}

std::vector<std::pair<std::string, uint16_t>> QRTPTunnel::takeLostChannelEngines() {
    std::vector<std::pair<std::string, uint16_t>> lost;
    std::vector<Reference<QRTPChannelEngine>> ended;
    {
        ScopedLock guard(tunnelRegistryLock());
        for (const EntryPtr& entry : tunnelModuleState().engines) {
            if (entry->lossTaken || entry->engine->getUsers() > 0 || !entry->engine->isBad(false))
                continue;
            entry->lossTaken = true;
            lost.emplace_back(entry->host, entry->port);
            ended.push_back(entry->engine);
        }
    }
    // The engine's thread may still be flushing: the reaper waits for it, not the caller.
    for (const Reference<QRTPChannelEngine>& engine : ended)
        ChannelEngineReaper::removeBad(engine.get(), nullptr);
    return lost;
}

int QRTPTunnel::getChannelEngineCount() {
    ScopedLock guard(tunnelRegistryLock());
    return static_cast<int>(tunnelModuleState().engines.size());
}
