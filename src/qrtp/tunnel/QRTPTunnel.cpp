/*
 * Defines the process-wide state and the three locks that tunnels share, with a few small members
 * that use them.
 */
#include "qrtp/tunnel/QRTPTunnel.h"

#include "base/threads/ScopedLock.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/tls/SSLSocket.h"
#include "qrtp/tunnel/AlertListener.h"
#include "qrtp/tunnel/TunnelModuleState.h"

namespace {

// constinit rules out dynamic initialisation, so initialisers of other statics can already take
// these locks.
constinit StaticMutex moduleLock;
constinit StaticMutex registryLock;
constinit StaticMutex cookieLock;

} // namespace

TunnelModuleState& tunnelModuleState() {
    static TunnelModuleState* state = new TunnelModuleState;
    return *state;
}

StaticMutex* QRTPTunnel::getModuleLock() {
    return &moduleLock;
}

StaticMutex* tunnelRegistryLock() {
    return &registryLock;
}

StaticMutex* tunnelCookieLock() {
    return &cookieLock;
}

QRTPTunnel::QRTPTunnel() {
    // tunnelCount is changed under the registry lock, not the module lock, so that creating a
    // tunnel does not wait for a connect in progress.
    ScopedLock guard(&registryLock);
    ++tunnelModuleState().tunnelCount;
}

void QRTPTunnel::authCancelled(const Ezo& error) {
    if (alertListener != nullptr)
        alertListener->onAlert(error);
}

void QRTPTunnel::setUserAgent(const std::string& agent) {
    ScopedLock guard(&moduleLock);
    tunnelModuleState().userAgent = agent;
}

std::string QRTPTunnel::getUserAgent() {
    ScopedLock guard(&moduleLock);
    return tunnelModuleState().userAgent;
}
