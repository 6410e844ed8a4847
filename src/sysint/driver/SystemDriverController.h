#pragma once

#include "base/objects/Reference.h"
#include "base/threads/SimpleMutex.h"
#include "driver/common/ExceptionRange.h"
#include "driver/common/PolicyInfo.h"
#include "platform/device/DeviceIo.h"
#include "platform/net/EventWaker.h"
#include "sysint/driver/ConnectionWorkItem.h"
#include "sysint/driver/DriverController.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/PolicyTables.h"
#include "sysint/driver/TunnelEntry.h"

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>

class Ezo;
class ScopedLock;
class NewAccessPointConnectionWorker;
class DriverControllerThread;
class DeviceHoldThread;

// The program's side of the redirector driver: it opens the driver's control device, activates
// it, and on its own thread fetches each connection the driver holds, decides it from the tables
// the loaded configurations filled, and answers. Matched TCP connections wait for their tunnel,
// whose outcome comes back through onConnectionResponse.
class SystemDriverController : public DriverController {
public:
    static constexpr int64_t kIdleWaitMs = 1000;
    static constexpr int64_t kExitWaitMs = 10000;
    // How long an open device not yet activated is held for a load: its wait for an address
    // (30 s) and the rest of it. Past that the holder is idle, and another member may have it.
    static constexpr int64_t kLoadHoldMs = 40000;
    // How long a driver that stopped answering is tried to be brought back before the controller
    // gives it up (no try begins later; a start takes at most 10 s): well inside the time the guard
    // a dead daemon leaves refuses what it redirected (30 s).
    static constexpr int64_t kReviveBoundMs = 12000;
    // The pauses between tries: doubled after each, up to the most.
    static constexpr int64_t kReviveFirstPauseMs = 100;
    static constexpr int64_t kReviveMostPauseMs = 1600;

    // What the controller reaches outside itself; each left empty takes the system's own.
    struct Setup {
        std::function<std::unique_ptr<platform::DeviceIo>()> makeDevice;
        // Where the alert goes when the driver can no longer be controlled.
        std::function<void(const Ezo&)> alert;
        // Has the driver started again once its device stopped answering; true when it says it
        // was. Empty: a dead device only raises the alert.
        std::function<bool()> startDriver;
        std::unique_ptr<ProcessInfoSource> processes;
        // An Access Point's IPv4 addresses (host order) in the resolver's order; false when the
        // name does not resolve.
        std::function<bool(const std::string& host, std::vector<uint32_t>& addresses)> resolve;
        // The machine's IPv4 addresses (host order).
        std::function<std::vector<uint32_t>()> localAddresses;
        // Asks the item's tunnel to open the channel of a held connection.
        std::function<void(const ConnectionWorkItem& item)> requestConnection;
        // The DNS and DHCP server rules.
        std::function<void(std::vector<SystemRule>& rules)> systemRules;
        uint32_t processId = 0; // 0: this process
        // How long the thread waits for the driver or a tunnel before it asks the driver's status.
        int64_t idleWaitMs = kIdleWaitMs;
        // How long a driver that stopped answering is tried to be brought back.
        int64_t reviveBoundMs = kReviveBoundMs;
    };

    explicit SystemDriverController(Setup setup);
    SystemDriverController();
    ~SystemDriverController() override;

    bool openDevice() override;
    // Marks the driver inactive without waiting for anything; for clearing a driver left active.
    void forceInactivate();
    bool activateDriver(std::vector<ExceptionRange> exceptions) override;
    void deactivateDriver() override;
    void addAccessPoint(uint32_t handle, const std::string& host, uint16_t port,
                        const std::string& checksum) override;
    void addFirewallPolicy(uint32_t handle, const CountedPtr<AppFilterRegistry>& registry,
                           const FirewallRules& incoming, const FirewallRules& outgoing) override;
    void addResourceRule(uint32_t handle, const Reference<QRTPTunnel>& tunnel, uint8_t protocol,
                         uint32_t address, uint16_t port,
                         const CountedPtr<Destination>& destination) override;
    void addTunnel(const Reference<QRTPTunnelReversed>& tunnel) override;
    void removeTunnel(const Reference<QRTPTunnel>& tunnel) override;
    void refreshConnections() override;
    void removeConfiguration(uint32_t handle) override;
    void setDnsProxyAddress(uint32_t address, uint16_t port) override;
    void setNetbiosProxyAddress(uint32_t address, uint16_t port) override;
    void clearDnsProxyAddress() override;
    void clearNetbiosProxyAddress() override;

    bool isActive();
    // Waits up to timeoutMs for the thread to end (by itself or by deactivateDriver).
    bool waitStopped(int64_t timeoutMs);
    // A copy of the tables, for tests and diagnostics.
    PolicyTables tablesSnapshot();

protected:
    void connectionResponse(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
                            uint16_t remotePort, bool accepted) override;
    bool addIncomingUdpAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                               uint16_t p3) override;
    void removeIncomingUdpAddress(uint32_t address, uint16_t port) override;
    bool addLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3, uint16_t p3) override;
    void removeLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                          uint16_t p3) override;
    void storeAcquiredAddress(uint32_t address) override;

private:
    friend class DriverControllerThread;
    friend class DeviceHoldThread;
    friend class NewAccessPointConnectionWorker;

    enum class DriverStatus { Controlled, NotControlled, Silent };

    // The thread's loop; runs under controllerLock except while it waits.
    void run();
    // The hold thread's loop: asks the status every idle wait while the device is open and not
    // activated, for kLoadHoldMs at most.
    void holdWhileLoading();
    // Starts the hold for an open device not activated; under controllerLock.
    void startHold();
    // Ends the hold and joins its thread; called without controllerLock.
    void stopHold();
    DriverStatus queryStatus();
    void runWorker();
    // One control request under controllerLock: a Windows error, 0 on success.
    uint32_t control(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength,
                     std::vector<uint8_t>* output = nullptr);
    uint32_t sendActivate(const std::vector<::ExceptionRange>& ranges, uint32_t count);
    bool activate();
    bool deactivate();
    bool restart();
    // At every death: starts the driver again and opens and activates its new device (or the one
    // another party started), trying again after growing pauses until reviveBoundMs; called
    // under controllerLock, which it gives up while the driver starts and between tries.
    bool revive(ScopedLock& guard);
    // Both false when the driver refused the answer.
    // What the daemon read of the request's process, kept for the decision: another user's
    // program is one this process may not read itself, and one the daemon did not read (too
    // large, or not to be shown here) is not read here either.
    void learnProcessImage(const PolicyInfo& request, std::span<const uint8_t> image);
    bool decide(const PolicyInfo& request);
    bool answer(const char* step, const PolicyInfo& record, const std::vector<IPRangeRule>& rules = {});
    // Trades controllerLock for tunnelListLock while it asks the tunnels.
    std::optional<uint16_t> findServerUdpFlow(const PolicyInfo& request);
    void queueNewConnection(const PolicyAnswer& answer);
    // Under controllerLock; takes responseLock for the change.
    void replaceNotifyEvent(std::unique_ptr<platform::EventWaker> event);
    bool sendMapping(uint32_t code, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                     uint16_t p3);
    void readLocalAddresses();
    void setProxy(uint32_t& address, uint16_t& port, bool& enabled, uint32_t newAddress, uint16_t newPort);
    // Joins the thread; called without controllerLock.
    void joinThread();
    void joinEndedThread();
    void stopWorker();

    Setup setup;
    SimpleMutex controllerLock;
    SimpleMutex tunnelListLock;
    std::unique_ptr<platform::DeviceIo> device;
    bool deviceOpen = false;
    bool active = false;
    // What the last activateDriver sent, for activating a driver started again the same way.
    std::vector<::ExceptionRange> activationRanges;
    // Replaced under both locks, so that a tunnel's report may signal it under responseLock alone.
    std::unique_ptr<platform::EventWaker> notifyEvent;
    platform::EventWaker exitEvent;
    // The held TCP connections waiting for their tunnel, and those it answered, under a lock of
    // their own: a tunnel's thread reports without waiting for a control request.
    SimpleMutex responseLock;
    std::list<PolicyInfo> pendingTcp;
    std::list<PolicyInfo> responses;
    PolicyTables tables;
    std::list<TunnelEntry> tunnels;
    // The worker's queue and stop flag, under a lock of their own: the controller's lock is held
    // across a control request, which waits on the daemon.
    SimpleMutex workLock;
    std::list<ConnectionWorkItem> workQueue;
    platform::EventWaker workerEvent;
    bool workerStop = false;
    Reference<NewAccessPointConnectionWorker> worker;
    Reference<DriverControllerThread> thread;
    platform::EventWaker holdEvent;
    bool holdStop = false;
    Reference<DeviceHoldThread> holdThread;
};
