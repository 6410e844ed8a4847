#pragma once

#include "base/ezo/Ezo.h"
#include "base/objects/CountedPtr.h"
#include "base/threads/StaticMutex.h"
#include "base/threads/Thread.h"
#include "qrtp/filters/AppFilterRegistry.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class AcceptListener;
class AlertListener;
class AuthListener;
class ClientCertListener;
class QRTPTunnelListener;
class QRTPChannelEngine;
class SSLSocket;
class TrafficCounters;
struct QRTPChannel;

// Base of every tunnel: its thread, its listeners and the process-wide registry of channel
// engines (one per Access Point host and port), the proxy settings, the user agent and the
// cookies. The module lock is held across a whole connect; the registry and the cookies have
// small locks of their own (TunnelModuleState.h), so that channel engine threads never wait for a
// connect.
class QRTPTunnel : public Thread {
public:
    QRTPTunnel();
    ~QRTPTunnel() override;

    virtual void authCancelled(const Ezo& error);
    virtual void getStatistics(TrafficCounters& counters) = 0;
    virtual void stop() = 0;
    virtual uint32_t getLocalAddress() = 0; // network order
    virtual uint16_t getLocalPort() = 0;    // host order

    void setAcceptListener(AcceptListener* listener) { acceptListener = listener; }
    AcceptListener* getAcceptListener() const { return acceptListener; }
    void setAlertListener(AlertListener* listener) { alertListener = listener; }
    AlertListener* getAlertListener() const { return alertListener; }
    void setAuthListener(AuthListener* listener) { authListener = listener; }
    AuthListener* getAuthListener() const { return authListener; }
    void setClientCertListener(ClientCertListener* listener) { clientCertListener = listener; }
    ClientCertListener* getClientCertListener() const { return clientCertListener; }
    void setQRTPTunnelListener(QRTPTunnelListener* listener) { tunnelListener = listener; }
    QRTPTunnelListener* getQRTPTunnelListener() const { return tunnelListener; }
    // The configuration's program filters; null when it has none.
    void setAppFilterRegistry(const CountedPtr<AppFilterRegistry>& registry) { appFilterRegistry = registry; }
    const CountedPtr<AppFilterRegistry>& getAppFilterRegistry() const { return appFilterRegistry; }

    // The engine with one user reference for the caller, connecting when there is none.
    QRTPChannelEngine* getChannelEngine(const std::string& host, uint16_t port, bool check);
    // A registered engine that is not bad, with one user reference; null when there is none.
    QRTPChannelEngine* findChannelEngine(const std::string& host, uint16_t port, bool check);
    void addChannelEngineRef(QRTPChannelEngine* engine); // Ezo 5030154 when not registered
    // Gives one user back; the last user of a bad engine removes it. On a channel engine's thread
    // that removal is handed to the reaper (ChannelEngineReaper).
    void releaseChannelEngine(QRTPChannelEngine* engine);
    // Removes and stops the engine when it has no users (the engine's idle step calls it). On a
    // channel engine's thread this is handed to the reaper and returns at once.
    static void removeChannelEngine(QRTPChannelEngine* engine);
    // Removes a bad engine that has no users, telling the listener (may be null); the part of
    // releaseChannelEngine that may wait.
    static void removeBadChannelEngine(QRTPChannelEngine* engine, QRTPTunnelListener* listener);
    // The Access Points whose connection ended while no tunnel used it (the engine saw the end of
    // the stream or a reset), each named once; their engines are handed to the reaper for
    // removal. Nothing else would notice until a program connected.
    static std::vector<std::pair<std::string, uint16_t>> takeLostChannelEngines();
    // The number of registered engines.
    static int getChannelEngineCount();

    void postAuthMessage(uint8_t type, QRTPChannelEngine* engine, QRTPChannel* channel,
                         const uint8_t* payload, int length);
    void postAlert(const Ezo& error);

    // Merges the cookies ("name=value; ...") into those stored for the host; the new values win.
    // At most MAX_COOKIES_PER_HOST cookies of at most MAX_COOKIE_BYTES_PER_HOST bytes in all are
    // kept per host: new names beyond that are dropped (and logged).
    static void storeCookies(const std::string& host, const std::string& cookies);
    // Replaces the host's cookies (as the upgrade's Set-Cookie headers do), with the same limits.
    static void replaceCookies(const std::string& host, const std::string& cookies);
    static std::string getCookies(const std::string& host); // "" when none
    // Forgets the named cookies of the host (a session that ended).
    static void removeCookies(const std::string& host, std::initializer_list<const char*> names);
    static constexpr size_t MAX_COOKIES_PER_HOST = 64;
    static constexpr size_t MAX_COOKIE_BYTES_PER_HOST = 8192;
    // Forgets every cookie; for tests.
    static void clearCookies();
    // Throws Ezo 5030088 (detail "proxy") when the name does not resolve.
    static void setProxy(const std::string& host, uint16_t port);
    // Back to direct connections; for tests (the program keeps its proxy for life).
    static void clearProxy();
    static void setUserAgent(const std::string& agent);
    static std::string getUserAgent();
    // Replaces the stored proxy credentials (scheme ProxyCredentials::kBasic or kNtlm).
    static void setProxyCredentials(int scheme, const std::string& username, const std::string& password,
                                    const std::string& domain);
    static void clearProxyCredentials();
    static std::string getProxyUsername();

    // A connected and upgraded socket, owned by the caller.
    SSLSocket* connect(const std::string& host, uint16_t port);
    // Connects the socket (TLS) and switches it to QRTP; true or throws.
    bool upgrade(const std::string& host, uint16_t port, SSLSocket* socket);
    // Asks for proxy credentials through the tunnel's own AuthListener.
    bool requestProxyCredentials(int schemes, const char* realm);

    static StaticMutex* getModuleLock();

protected:
    AcceptListener* acceptListener = nullptr;
    AlertListener* alertListener = nullptr;
    AuthListener* authListener = nullptr;
    ClientCertListener* clientCertListener = nullptr;
    QRTPTunnelListener* tunnelListener = nullptr;
    CountedPtr<AppFilterRegistry> appFilterRegistry;

private:
    // The proxy's TCP connection after a 200 to CONNECT.
    int connectThroughProxy(const std::string& host, uint16_t port);
};

// Asks listener for proxy credentials: schemes as bits (2 NTLM, 1 Basic), realm null gives
// "PROXY". Stores the answer in the module's credentials; false when the user cancelled.
bool requestProxyCredentials(AuthListener* listener, int schemes, const char* realm);
