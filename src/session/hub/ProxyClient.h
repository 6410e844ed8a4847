#pragma once

#include "app/api/WindowMessage.h"
#include "base/objects/CountedPtr.h"
#include "base/objects/Reference.h"
#include "base/threads/SimpleMutex.h"
#include "qrtp/connect/AcceptListener.h"
#include "qrtp/tls/ClientCertListener.h"
#include "qrtp/tunnel/AlertListener.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/QRTPTunnelListener.h"
#include "session/hub/ConfigurationSummary.h"
#include "session/hub/DynamicTunnelPair.h"
#include "session/hub/ProxyClientServices.h"
#include "session/hub/ServerEntry.h"
#include "session/loader/LoaderStopSignal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ByteBuffer;
class ConfigCache;
class ConfigurationFetcher;
struct LoadRequest;
struct ConfigLoadRecords;
struct MapDriveEntry;
class CMapDriveExecute;
struct PortChange;
class DNSProxy;
class LoadProgressView;
class DriverControllerInterface;
class InstallDriver;
class Ezo;
class LogModule;
class RegisterDns;
class TrafficCounters;
struct LoaderSettings;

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
    // The loaded configurations in load order, copied under the list's lock. The GUI thread asks
    // for it and must not wait on the network, while a build holds the lock across its connects:
    // then the list as it was last copied is the answer.
    std::vector<ConfigurationSummary> listConfigurations();
    void collectStatistics(TrafficCounters& total);
    // The tray tooltip, refreshed at most every 0.7 s, at once after a tunnel event; left as it is
    // while a build holds the list's lock (the GUI thread calls this on every tray event and every
    // second). First reports the Access Points whose idle connection ended.
    void updateStatus();
    // The connection to the Access Point ended while no tunnel used it: the loss is reported as a
    // tunnel's would be, once until the next connect.
    void onChannelEngineLost(const std::string& host, uint16_t port);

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
    void setupDriver(LoadProgressView* progress);
    void logout(const char* host, uint16_t port);
    // address in network order; never throws.
    void registerLocalHostName(uint32_t address);
    bool syncClientSettings(const char* host, uint16_t port, const char* cookies, Ezo* error,
                            std::string* message, bool interactive, bool fromUserInterface);
    bool clearFileshareSSOUserset(ServerEntry* server, const std::string& domain, int flags);

    // --- loading: the handle of the loaded configuration, or -1 when the application closed
    // while a login prompt of the load was open; every other failure is an Ezo (666: another load
    // runs).
    uint32_t loadConfiguration(const char* host, uint16_t port, const char* configurationName,
                               std::string* redirectUrl, std::string* redirectTarget, const char* cookies,
                               const char* exceptAddresses, bool fromUserInterface);
    // The same, except that while another load runs it waits for its turn rather than failing
    // with 666, until stop() holds (asked again at each wakeLoadWaiters and at the end of every
    // load; then 666). A 666 from the load itself (the user cancelled) is never waited out.
    uint32_t loadConfigurationInTurn(const std::function<bool()>& stop, const char* host, uint16_t port,
                                     const char* configurationName, std::string* redirectUrl,
                                     std::string* redirectTarget, const char* cookies,
                                     const char* exceptAddresses, bool fromUserInterface);
    // Wakes the loads that wait for their turn, to ask their stop again.
    void wakeLoadWaiters();
    // --- building one fetched document into a running configuration; its handle, or an Ezo.
    uint32_t initConfig(const char* host, uint16_t port, const char* configurationName, ByteBuffer* document,
                        std::string* redirectUrl, std::string* redirectTarget, LoadProgressView* progress,
                        bool isFallbackAttempt, std::string* fallbackName, const char* exceptAddresses,
                        bool fromUserInterface);
    // --- startup and shutdown commands: starts one command; never throws, never waits for it.
    void executeCommand(const char* command, bool runAsAdmin, uint32_t flags);
    // --- mapped drives: maps each entry, appending what was mapped; always true.
    bool configMappedDrives(const std::list<MapDriveEntry>& drives, std::list<std::u16string>& mapped,
                            ServerEntry* server);
    // --- unloading: false for handle 0 or one that names no loaded configuration.
    bool unloadConfiguration(uint32_t handle);
    void unloadAllConfigurations(bool runShutdownCommands, bool releaseShared);
    // Run for the main window's kDriverLost, on the thread that runs the user's unloads: the
    // configurations with dynamic resources are unloaded (nothing may look connected while their
    // redirection is gone), then the controller that gave the driver up.
    void unloadDriverConfigurations();

    // --- the loader: the body of the loader thread (on the loopback ports of the settings), which
    // serves until stopLoaderAcceptor; the loads and unloads asked for run on that thread.
    void startLoaderAcceptor();
    void startLoaderAcceptor(const LoaderSettings& settings);
    // Waits at most waitMs for the loader thread to be done with this object; false (logged)
    // when a request it serves takes longer. The loader then ends once that request has ended.
    bool stopLoaderAcceptor(uint32_t waitMs);

    // --- set by the desktop application and the loader
    void setQuietDisconnect(bool quiet) { quietDisconnect = quiet; }
    void setLoadedThroughLoader(bool value) { loadedThroughLoader = value; }
    bool isLoadedThroughLoader() const { return loadedThroughLoader; }
    void setLastUnloadCallback(std::function<void(ProxyClient*)> callback) {
        lastUnloadCallback = std::move(callback);
    }
    // Called on the loader thread for each link another copy handed over that loaded; set before
    // the loader starts.
    void setHandedOverLoadedCallback(
        std::function<void(const std::string& host, uint16_t port, const std::string& conf)> callback) {
        handedOverLoaded = std::move(callback);
    }
    const std::string& getUserAgent() const { return userAgent; }

private:
    friend class ProxyClientTestAccess;

    // --- loading
    // Steps 5 to 10 of a load, retried once with the document's fallback configuration after a
    // local set-up failure; request.name becomes the name that loaded.
    uint32_t fetchAndBuild(ConfigurationFetcher& fetcher, LoadRequest& request);
    // Once per run each; the catalogue again after a failed fetch.
    void detectProxyOnce(const LoadRequest& request);
    void fetchCatalogueOnce(ConfigurationFetcher& fetcher, const LoadRequest& request, ByteBuffer& reply);
    // The document; Ezo 5030045 when the Access Point sent an empty one.
    void fetchConfiguration(ConfigurationFetcher& fetcher, const LoadRequest& request, ByteBuffer& reply);
    // The history entry of a loaded configuration; logs what fails, never throws.
    void recordInHistory(uint32_t handle, const LoadRequest& request);
    // The automatic settings synchronisation after a load; logs what fails, never throws.
    void syncAfterLoad(const LoadRequest& request);
    // Makes the load's window progressDialog (null: none) for the other threads.
    void publishProgressDialog(LoadProgressView* window);
    // Runs use with progressDialog while there is one, on any thread; the window cannot go away
    // meanwhile. False when there is none.
    bool withProgressDialog(const std::function<void(LoadProgressView&)>& use);

    // Set from step 2 of a load to its end, in one atomic exchange: one load at a time.
    std::atomic<bool> loadRunning{false};
    // Claims loadRunning; when another load holds it, 666 at once without stop, else waits until
    // it is free or stop() holds (then 666).
    void claimLoad(const std::string& name, const std::function<bool()>* stop);
    // Steps 2 to the end of a load, claiming it as claimLoad does.
    uint32_t load(LoadRequest& request, const std::function<bool()>* stop);
    // Waits until no load runs or stop() holds; stop is asked again on each wakeLoadWaiters (also
    // called at the end of every load).
    void waitForLoadTurn(const std::function<bool()>& stop);
    std::mutex loadTurnLock;
    std::condition_variable loadTurn;
    // Guards progressDialog for those who use it outside the loading thread.
    std::mutex progressLock;

    // --- building
    // One build's records (session/build/ConfigBuild.h).
    struct ConfigBuild;
    // Step 5, the document up to the policy; the redirect and fallback outputs are filled also
    // when reading fails.
    void readConfiguration(ConfigBuild& build, ByteBuffer* document, bool isFallbackAttempt,
                           std::string* redirectUrl, std::string* redirectTarget, std::string* fallbackName);
    // The entry of the build's Access Point, made with its helper tunnel when there is none.
    void buildServerEntry(ConfigBuild& build, bool fromUserInterface);
    // Under listLock: the loaded configuration with the same name, host (both without case) and port.
    CountedPtr<ConfigCache> findLoadedDuplicate(const ConfigCache& config);
    // Steps 8 to 19, under listLock; a failure is rolled back and thrown again.
    void buildUnderLock(ConfigBuild& build);
    void buildDriverSetup(ConfigBuild& build);
    void buildTunnels(ConfigBuild& build);
    void buildDynamicResource(ConfigBuild& build, class HostRecordDynamic& record);
    DynamicTunnelPair& findOrMakeTunnelPair(ConfigBuild& build, class HostRecordDynamic& record);
    void addDynamicDestination(ConfigBuild& build, DynamicTunnelPair& pair, class HostRecordDynamic& record);
    void buildStaticResource(ConfigBuild& build, class HostRecordStatic& record);
    void buildAcquiredAddress(ConfigBuild& build);
    void buildDnsSuffix(ConfigBuild& build);
    // Takes out each name of the comma-separated list that buildDnsSuffix added, one per request.
    void removeDnsSuffixes(const std::string& added, uint32_t timeoutMs);
    void buildLocalLookups(ConfigBuild& build);
    void buildForwarding(ConfigBuild& build);
    void reloadDnsClient();
    void checkRestartNeeded(const ConfigCache& config);
    void configureDriver(ConfigBuild& build);
    // Steps 21 to 24, after listLock was released.
    void finishBuild(ConfigBuild& build);
    // Step 25: the commands to run of the build (also of a duplicate load).
    void runStartupCommands(ConfigBuild& build);
    // What a failed build undoes; they throw nothing. The rollback runs under listLock and tears
    // down what steps 8 to 19 made; abandoning undoes what the build did outside the
    // configuration (Access Point entry, its flags, the Outlook adjustment, the DNS suffix).
    void rollBackBuild(ConfigBuild& build) noexcept;
    void abandonBuild(ConfigBuild& build) noexcept;
    void showBuildProgress(const ConfigBuild& build, int percent, unsigned textNumber);

    // --- single sign-on and commands
    // A MapDrive was read: match it with the configuration's file-share sign-on records, asking
    // the user (through onSSORequest) for what is missing.
    void signOnFileShare(ConfigCache& config, MapDriveEntry& entry);

    // --- mapped drives
    // Cancels the configuration's mapped drives (the teardown's drive step); logs, never throws.
    void cancelMappedDrives(const std::list<std::u16string>& names);
    // The outcome of one mapping (elevated: the child's), appended to mapped when it succeeded.
    void reportMappedDrive(const CMapDriveExecute& record, bool elevated, std::list<std::u16string>& mapped,
                           ServerEntry* server);
    // Bad single sign-on credentials: offers to clear them on the Access Point.
    void offerToClearFileshareSSO(const CMapDriveExecute& record, const char* mode, ServerEntry* server);

    // --- unloading
    // The teardown of one configuration that has already left the list; throws nothing.
    void destroyConf(CountedPtr<ConfigCache> config, bool runShutdownCommands, bool releaseShared);
    // The teardown's shared-resource step (under listLock): the driver rules, dynamic destinations
    // and pair users, the reverse tunnel when no other configuration uses it, the tunnels, the
    // forwarding count and the DNS proxy, idle pairs, the traffic totals. The build's rollback
    // uses it too.
    void releaseSharedResources(ConfigCache& config);
    // Takes every configuration off the list and tears it down (listLock held by the caller).
    void destroyAllConfigurations(bool runShutdownCommands, bool releaseShared);
    // The configuration's local names that no loaded configuration lists any more leave the
    // DNS proxy.
    void removeLocalLookups(const ConfigCache& config);
    // Sends the log-off when this is the Access Point's last configuration and it logs off on
    // unload; blocks the Access Point first.
    void logOffIfLast(const ConfigCache& config);
    // Under listLock: the pair of the Access Point (host without regard to case); null when none.
    DynamicTunnelPair* findTunnelPair(const std::string& host, uint16_t port);
    // Under listLock: the configuration's destination ranges and pair users.
    void removeDynamicDestinations(ConfigCache& config, DynamicTunnelPair* pair);
    // Under listLock: whether another loaded configuration of the same Access Point holds the
    // configuration's reverse tunnel. Queued messages also hold references, so the count cannot
    // tell.
    bool reverseTunnelShared(const ConfigCache& config);
    void releaseReverseTunnel(ConfigCache& config, TrafficCounters& total);
    void releaseForwarding(const ConfigCache& config);
    // Under listLock: pairs without users are stopped and removed.
    void stopIdlePairs(TrafficCounters& total, bool all);
    // Clears the driver's proxy addresses, stops the DNS proxy and drops it; an Ezo is logged.
    void stopDnsProxy();
    // Deletes the name registration (its destructor restores the earlier one); an Ezo is logged.
    void releaseNameRegistration();
    // Deactivates the driver when its device is open and deletes the controller.
    void releaseDriverController();
    // Removes every Access Point record, stopping its helper tunnel without a log-off.
    void stopServerEntries();

    // The driver controller gave the driver up (its thread): the main window is told to have
    // unloadDriverConfigurations run.
    void onDriverLost(const Ezo& why);
    // Driver set-up after the first open failed: (re)install, then start and open once more.
    void installOrRepairDriver(InstallDriver& installer);
    // Makes every later tunnel use the proxy that the machine's settings give for host; Ezo
    // 5030087 for a malformed one.
    void applyMachineProxy(const char* host);

    // The progress window while a load shows it and it is active, else none.
    WindowHandle progressParent();
    // ProductName, " - " and text.
    void setTrayTooltip(const char* text);
    // Under listLock.
    void collectStatisticsLocked(TrafficCounters& total);
    // The DNS proxy for callers that must not wait for listLock (engine threads).
    Reference<DNSProxy> currentDnsProxy();
    // Forwarding through the DNS proxy as the entry's flags say (on), or off.
    void switchForwarding(const ServerEntry& entry, bool on);
    // The balloon, icon and tooltip of a lost connection (unless quietDisconnect).
    void reportLoss(const std::string& host, uint16_t port);
    // The proxy login form (record 3 layout) shown over LoginPrompt.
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
    // A tunnel event came since the tooltip was last set: the next refresh does not wait.
    std::atomic<bool> statusStale{false};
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
    std::mutex listedLock;
    std::vector<ConfigurationSummary> lastListed;
    uint32_t lastConnectionCount = 0;
    uint32_t lastAddress = 0;
    std::function<void(ProxyClient*)> lastUnloadCallback;
    std::function<void(const std::string& host, uint16_t port, const std::string& conf)> handedOverLoaded;
    // Shared with the loader thread, which may outlive a stop that waited long enough.
    std::shared_ptr<LoaderStopSignal> loaderSignal = std::make_shared<LoaderStopSignal>();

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

    std::atomic<LoadProgressView*> progressDialog{nullptr};
    std::atomic<bool> quietDisconnect{false};
};

// Asks the user for proxy credentials and stores them for the tunnels and the HTTPS requests.
void promptProxyCredentials(int schemes, const char* realm);
