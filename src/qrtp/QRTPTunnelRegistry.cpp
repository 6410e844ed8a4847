/*
 * Shares channel engines among the tunnels of the process, one entry per connection with its host,
 * port, socket and engine. getChannelEngine reuses a matching engine or connects a new one, and
 * user counts decide when one may go. An entry is taken out of the list under the module lock but
 * stopped after the lock is let go. Its socket must outlive the engine thread, so an engine that
 * removes itself is retired and reaped later by another thread.
 */
#include "base/ScopedLock.h"
#include "base/StringUtilities.h"
#include "qrtp/QRTPChannelEngine.h"
#include "qrtp/QRTPTunnel.h"
#include "qrtp/QRTPTunnelListener.h"
#include "qrtp/SSLSocket.h"
#include "qrtp/TunnelModuleState.h"

#include <memory>

namespace {

using EntryPtr = std::unique_ptr<ChannelEngineEntry>;

// Stops the engine of an entry already taken out of the registry, without the module lock (the
// engine thread may be waiting for it). On the engine's own thread the entry is retired instead:
// its socket is still in use until that thread ends.
void stopEntry(EntryPtr entry) {
    entry->engine->stop();
    if (entry->engine->isCurrentThread()) {
        ScopedLock guard(QRTPTunnel::getModuleLock());
        tunnelModuleState().retired.push_back(std::move(entry));
        return;
    }
    // stop() has joined the thread by now. The engine goes before the socket, to which it holds a
    // bare pointer.
    entry->engine.release();
    entry->socket.reset();
}

// Deletes the sockets of retired engines whose threads are over (joining them first).
void reapRetired() {
    std::list<EntryPtr> retired;
    {
        ScopedLock guard(QRTPTunnel::getModuleLock());
        auto& list = tunnelModuleState().retired;
        for (auto it = list.begin(); it != list.end();) {
            // A thread cannot join itself, so its own entry waits for a later call. The others are
            // moved out first and joined without the lock, which their threads may still need.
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

// Port 443 is left out: gw with 443 gives gw, with 8443 gw:8443.
std::string engineName(const std::string& host, uint16_t port) {
    return port == 443 ? host : host + ":" + std::to_string(port);
}

} // namespace

QRTPTunnel::~QRTPTunnel() {
    StaticMutex* lock = getModuleLock();
    lock->lock();
    TunnelModuleState& state = tunnelModuleState();
    // Only the last tunnel stops the engines, whatever their user counts. The lock is dropped for
    // each stop, so the list is looked at afresh every time round.
    if (--state.tunnelCount == 0) {
        while (!state.engines.empty()) {
            EntryPtr entry = std::move(state.engines.front());
            state.engines.pop_front();
            lock->unlock();
            stopEntry(std::move(entry));
            lock->lock();
        }
    }
    lock->unlock();
    reapRetired();
}

// With check, each matching engine that is not yet bad is sent a ping. A bad one is passed over
// but stays listed, so a new engine for the same host and port can stand beside it. The user is
// added under the module lock, so a removal cannot come in between.
QRTPChannelEngine* QRTPTunnel::findChannelEngine(const std::string& host, uint16_t port, bool check) {
    ScopedLock guard(getModuleLock());
    for (const EntryPtr& entry : tunnelModuleState().engines) {
        if (entry->port == port && compareNoCase(entry->host, host) == 0 && !entry->engine->isBad(check)) {
            entry->engine->addUsers(1);
            return entry->engine.get();
        }
    }
    return nullptr;
}

QRTPChannelEngine* QRTPTunnel::getChannelEngine(const std::string& host, uint16_t port, bool check) {
    reapRetired();
    // Held through the connect, so a second caller for the same host waits and then finds the
    // first one's engine. Other registry calls wait as well.
    ScopedLock guard(getModuleLock());
    if (tunnelListener != nullptr && tunnelListener->isConnectBlocked(host, port))
        throw Ezo(5030008);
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
        // The engine only borrows the socket, so after a failed start it is still owned here and
        // is closed here.
        socket->close();
        throw;
    }
    entry->socket = std::move(socket);
    entry->host = host;
    entry->port = port;
    if (tunnelListener != nullptr)
        tunnelListener->onTunnelConnected(host, port);
    QRTPChannelEngine* engine = entry->engine.get();
    tunnelModuleState().engines.push_back(std::move(entry));
    return engine;
}

// The pointer is only compared until it is found in the list, so one whose engine is already gone
// leads to the Ezo and is not followed.
void QRTPTunnel::addChannelEngineRef(QRTPChannelEngine* engine) {
    ScopedLock guard(getModuleLock());
    for (const EntryPtr& entry : tunnelModuleState().engines)
        if (entry->engine.get() == engine) {
            engine->addUsers(1);
            return;
        }
    throw Ezo(5030154);
}

void QRTPTunnel::releaseChannelEngine(QRTPChannelEngine* engine) {
    std::string host;
    uint16_t port = 0;
    {
        ScopedLock guard(getModuleLock());
        bool found = false;
        for (const EntryPtr& entry : tunnelModuleState().engines)
            if (entry->engine.get() == engine) {
                found = true;
                host = entry->host;
                port = entry->port;
                break;
            }
        // The order matters: an unlisted engine is not touched, and the count drops before the
        // last test. A working engine with no users stays for reuse until its idle removal; only a
        // bad one goes at once.
        if (!found || engine->addUsers(-1) > 0 || !engine->isBad(false))
            return;
        if (tunnelListener != nullptr)
            tunnelListener->onTunnelDisconnected(host, port);
    }
    removeChannelEngine(engine);
}

void QRTPTunnel::removeChannelEngine(QRTPChannelEngine* engine) {
    EntryPtr removed;
    {
        ScopedLock guard(getModuleLock());
        auto& engines = tunnelModuleState().engines;
        for (auto it = engines.begin(); it != engines.end(); ++it)
            if ((*it)->engine.get() == engine) {
                // Someone may have taken the engine since the caller looked. An engine no longer
                // listed is ignored, so of two removals only one stops it.
                if (engine->getUsers() > 0)
                    return;
                removed = std::move(*it);
                engines.erase(it);
                break;
            }
    }
    if (removed)
        stopEntry(std::move(removed));
}

int QRTPTunnel::getChannelEngineCount() {
    ScopedLock guard(getModuleLock());
    return static_cast<int>(tunnelModuleState().engines.size());
}
