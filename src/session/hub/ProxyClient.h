#pragma once

#include "app/WindowMessage.h"
#include "base/CountedPtr.h"
#include "base/Reference.h"
#include "base/SimpleMutex.h"
#include "qrtp/AcceptListener.h"
#include "qrtp/AlertListener.h"
#include "qrtp/AuthListener.h"
#include "qrtp/ClientCertListener.h"
#include "qrtp/QRTPTunnelListener.h"
#include "session/hub/DynamicTunnelPair.h"
#include "session/hub/ProxyClientServices.h"
#include "session/hub/ServerEntry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ByteBuffer;
class ConfigCache;
class DNSProxy;
class DlgLoadConfigProgress;
class DriverControllerInterface;
class InstallDriver;
class Ezo;
class LogModule;
class RegisterDns;
class TrafficCounters;

// The hub of the session controller: the loaded configurations, the per-Access-Point records, the
// shared dynamic tunnels, the DNS proxy, the driver controller and the endpoint check, and the
// listener of every tunnel. One per process.
class ProxyClient : public AcceptListener,
                    public AlertListener,
                    public AuthListener,
                    public ClientCertListener,
                    public QRTPTunnelListener {
public:
    static constexpr uint32_t kSyncOff = 0;
    static constexpr uint32_t kSyncAutomatic = 1;
    static constexpr uint32_t kSyncInteractive = 2;

    explicit ProxyClient(const ProxyClientServices& services);
    ~ProxyClient();
    ProxyClient(const ProxyClient&) = delete;
    ProxyClient& operator=(const ProxyClient&) = delete;

    // --- the object and its lists
    // The entry with exactly this host and port; null when none.
    std::shared_ptr<ServerEntry> findServerEntry(const char* host, uint16_t port);
    // Drops one user of the matching entry; the last one stops and releases its helper tunnel.
    void releaseServerEntry(const ServerEntry& key);
    // Throws Ezo 5030130 when the proxy's thread cannot start.
    void createDnsProxy(bool dnsToProxy, bool netbiosToProxy);
    // Bind the driver controller's callbacks into a tunnel; nothing while there is no controller.
    void bindUdpRedirect(DriverControllerInterface& tunnel);
    void bindTcpRedirect(DriverControllerInterface& tunnel);
    void bindConnectionResponse(DriverControllerInterface& tunnel);
    void bindAcquiredAddress(DriverControllerInterface& tunnel);
    // "host" for port 443, else "host:port", each once, in load order.
    void getServerList(std::list<std::string>* out);
    void collectStatistics(TrafficCounters& total);
    // The tray tooltip, refreshed at most every 0.7 s.
    void updateStatus();

    // --- listeners
    bool acceptConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                          uint16_t resourcePort) override;
    bool acceptDynamicConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                                 uint16_t resourcePort) override;
    bool acceptReverseConnection(uint8_t protocol, const char* accessPoint, const char* name,
                                 const char* sourceIp, uint16_t sourcePort, const char* destinationIp,
                                 uint16_t destinationPort) override;
    void onAlert(const Ezo& error) override;
    int onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) override;
    int onAuthChallenge(uint8_t* buffer, int length, int capacity, std::string& accessPoint) override;
    bool onSSORequest(const char* title, std::vector<SSOField>& fields,
                      const std::string& accessPoint) override;
    const char16_t* chooseClientCertificate(const char16_t* const* names) override;
    ServerCertificateAnswer validateServerCertificate(const platform::TlsPeerCertificate& certificate,
                                                      const char* host, int flags) override;
    bool isConnectBlocked(const std::string& host, uint16_t port) override;
    void onTunnelConnected(const std::string& host, uint16_t port) override;
    void onTunnelDisconnected(const std::string& host, uint16_t port) override;
    void onTunnelAcquireAddress(const std::string& host, uint16_t port, uint32_t address) override;

    // --- the endpoint check
    void saveLoggerSettings();
    void restoreLoggerSettings();

    // --- driver set-up and session services
    // Returns when the driver controller exists and its device is open; throws Ezo otherwise.
    void setupDriver(DlgLoadConfigProgress* progress);
    void logout(const char* host, uint16_t port);
    // address in network order; never throws.
    void registerLocalHostName(uint32_t address);
    bool syncClientSettings(const char* host, uint16_t port, const char* cookies, Ezo* error,
                            std::string* message, bool interactive, bool fromUserInterface);
    bool clearFileshareSSOUserset(ServerEntry* server, const std::string& domain, int flags);

    // --- set by the desktop application and the loader
    void setQuietDisconnect(bool quiet) { quietDisconnect = quiet; }
    void setLoadedThroughLoader(bool value) { loadedThroughLoader = value; }
    bool isLoadedThroughLoader() const { return loadedThroughLoader; }
    void setLastUnloadCallback(std::function<void(ProxyClient*)> callback) {
        lastUnloadCallback = std::move(callback);
    }
    const std::string& getUserAgent() const { return userAgent; }

private:
    friend class ProxyClientTestAccess;

    // Driver set-up after the first open failed: (re)install, then start and open once more.
    void installOrRepairDriver(InstallDriver& installer);
    // Makes every later tunnel use the proxy that the machine's settings give for host; Ezo
    // 5030087 for a malformed one.
    static void applyMachineProxy(const char* host);

    // The progress window while a load shows it and it is active, else none.
    WindowHandle progressParent();
    // ProductName, " - " and text.
    void setTrayTooltip(const char* text);
    // The DNS proxy for callers that must not wait for listLock (engine threads).
    Reference<DNSProxy> currentDnsProxy();
    // Forwarding through the DNS proxy as the entry's flags say (on), or off.
    void switchForwarding(const ServerEntry& entry, bool on);
    // The proxy login form (record 3 layout) shown over DlgAuth.
    int promptProxyLogin(uint8_t* buffer, int length, int capacity, const std::string& realm);

    ProxyClientServices services;

    bool catalogueFetched = false;
    std::atomic<bool> proxyDetected{false};
    std::unique_ptr<DriverController> driverController;
    std::list<std::unique_ptr<DynamicTunnelPair>> dynamicTunnelPairs;
    std::list<CountedPtr<ConfigCache>> configurations;
    // The entries are shared with the listener calls of engine threads, so that an entry an
    // unload removes stays valid for a call that found it; entriesLock guards the list itself.
    std::list<std::shared_ptr<ServerEntry>> serverEntries;
    std::mutex entriesLock;
    std::atomic<bool> disconnected{false};
    bool disconnectedShown = false;
    std::atomic<uint32_t> syncMode{kSyncOff};
    SimpleMutex listLock;
    std::atomic<bool> loadedThroughLoader{false};
    Reference<DNSProxy> dnsProxy;
    // Taken inside listLock by those who replace dnsProxy; alone by the tunnel listeners, which
    // run while a build may hold listLock across a connect.
    std::mutex dnsProxyLock;
    uint32_t forwardingUsers = 0;
    std::string userAgent;
    uint64_t bytesReceivedClosed = 0;
    uint64_t bytesSentClosed = 0;
    std::unique_ptr<RegisterDns> nameRegistration;
    uint32_t lastStatusClock = 0;
    uint32_t lastConnectionCount = 0;
    uint32_t lastAddress = 0;
    std::function<void(ProxyClient*)> lastUnloadCallback;

    // The endpoint check of a challenge whose mechanism is "probex"; the answer length, or 0.
    int runEndpointCheck(uint8_t* buffer, int length, int capacity, std::string& accessPoint);
    // Hands the check's values to the launcher's control.
    void configureLauncher();
    // Stops and deletes the launcher when there is one.
    void releaseLauncher();
    // A new file sink from the user's log settings, or a message box when it cannot be made.
    void rebuildLogFile();

    // The endpoint check; the four values outlive a check so that a follow-up reuses them.
    std::unique_ptr<CZARLauncherActiveXApp> zarLauncher;
    std::string zarChallenge;
    std::string zarPolicy;
    std::string zarTarget;
    std::string zarProgram;
    std::string zarMechanism;
    std::string zarHost;
    uint16_t zarPort = 0;
    std::string zarUserAgent;
    LogModule* savedLogSink = nullptr;
    std::string savedLogSinkName;
    uint32_t savedLogLevel = 0;

    std::atomic<DlgLoadConfigProgress*> progressDialog{nullptr};
    std::atomic<bool> quietDisconnect{false};
};

// Asks the user for proxy credentials and stores them for the tunnels and the HTTPS requests.
void promptProxyCredentials(int schemes, const char* realm);
