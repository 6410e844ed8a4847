/*
 * Runs the life of the driver's control device and of the threads around it: open, hold during a
 * load, activate, deactivate, close, along with the proxy settings and address mappings used
 * meanwhile. openDevice() comes first and starts the hold; activateDriver() ends the hold, sends
 * the exception ranges and starts the control thread; deactivateDriver() undoes that.
 * controllerLock guards the device, the flags and the tables, and methods holding it call others
 * that take it again, so the mutex must be recursive. Threads are joined with that lock released,
 * because they need it to finish.
 */
#include "sysint/driver/SystemDriverController.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "driver/common/ActivateRequest.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "platform/device/SocketDeviceIo.h"
#include "platform/net/Resolve.h"
#include "platform/net/SocketBind.h"
#include "platform/netconfig/NetConfig.h"
#include "qrtp/tcp/QRTPTunnelTCP.h"
#include "sysint/dns/SystemDnsServers.h"
#include "sysint/driver/DeviceHoldThread.h"
#include "sysint/driver/DriverControllerErrors.h"
#include "sysint/driver/DriverControllerThread.h"
#include "sysint/driver/NewAccessPointConnectionWorker.h"
#include "sysint/driver/ProcessCache.h"

#include <unistd.h>

#include <chrono>

namespace {

// The driver reads no more than this many rows of the address table.
constexpr size_t kAddressRows = 10;

// The limit counts table rows, not results: a zero address is skipped but still uses up its row,
// so 12 rows with a zero in the third give 9 addresses. A table that cannot be read gives an empty
// list.
std::vector<uint32_t> systemLocalAddresses() {
    std::vector<platform::Ipv4AddressEntry> table;
    std::vector<uint32_t> addresses;
    if (platform::readIpv4AddressTable(table) != 0)
        return addresses;
    for (size_t i = 0; i < table.size() && i < kAddressRows; ++i) {
        if (table[i].address != 0)
            addresses.push_back(platform::addressFromNetwork(table[i].address));
    }
    return addresses;
}

// Appends in the resolver's order without filtering duplicates. The port is passed as 0 because
// only the addresses of the endpoints are used.
bool resolveAccessPoint(const std::string& host, std::vector<uint32_t>& addresses) {
    std::vector<platform::Ipv4Endpoint> found;
    if (platform::resolveTcpIpv4(host, 0, found) != 0)
        return false;
    for (const platform::Ipv4Endpoint& endpoint : found)
        addresses.push_back(platform::addressFromNetwork(endpoint.address));
    return !addresses.empty();
}

// An item whose tunnel is null or not a QRTPTunnelTCP is dropped without a report. The addresses
// and the local port are turned into network order here; remotePort is handed on as the item holds
// it.
void requestTunnelConnection(const ConnectionWorkItem& item) {
    auto* tunnel = dynamic_cast<QRTPTunnelTCP*>(item.tunnel.get());
    if (tunnel == nullptr)
        return;
    const platform::Ipv4Endpoint local{platform::addressToNetwork(item.localAddress),
                                       platform::portToNetwork(item.localPort)};
    tunnel->requestConnection(platform::addressToNetwork(item.remoteAddress), item.remotePort, &local,
                              item.processId, item.confirm, item.hostName.c_str());
}

} // namespace

// The defaults are filled in before the worker starts, since that thread works on this object.
// alert and startDriver get none: run() and revive() test them before calling.
SystemDriverController::SystemDriverController(Setup given) : setup(std::move(given)) {
    if (!setup.makeDevice)
        setup.makeDevice = [] { return std::make_unique<platform::SocketDeviceIo>(); };
    if (!setup.processes)
        setup.processes = std::make_unique<ProcessCache>();
    if (!setup.resolve)
        setup.resolve = resolveAccessPoint;
    if (!setup.localAddresses)
        setup.localAddresses = systemLocalAddresses;
    if (!setup.requestConnection)
        setup.requestConnection = requestTunnelConnection;
    if (!setup.systemRules)
        setup.systemRules = [](std::vector<SystemRule>& rules) { addDnsDhcpServerRules(rules); };
    tables.ownProcessId = setup.processId != 0 ? setup.processId : static_cast<uint32_t>(getpid());
    worker = new NewAccessPointConnectionWorker(*this);
    worker->start();
    try {
        // An exception leaving the constructor means the destructor does not run, so the worker
        // already started must be joined before the object it refers to disappears.
        setup.systemRules(tables.systemRules);
    } catch (...) {
        stopWorker();
        throw;
    }
}

SystemDriverController::SystemDriverController() : SystemDriverController(Setup()) {}

// The hold and control threads are joined before the device they use is closed. joinThread() is
// needed even after deactivateDriver(), which returns early when the driver is already inactive or
// its wait for the thread times out.
SystemDriverController::~SystemDriverController() {
    stopHold();
    deactivateDriver();
    joinThread();
    {
        ScopedLock guard(&controllerLock);
        if (device)
            device->close();
        deviceOpen = false;
    }
    stopWorker();
}

// The flag is set before the signal, so a woken worker finds it. The join comes after workLock is
// released, because the worker needs that lock to see the flag.
void SystemDriverController::stopWorker() {
    {
        ScopedLock guard(&workLock);
        workerStop = true;
        workerEvent.signal();
    }
    worker->join();
}

// Moving the reference out under the lock lets one caller do the join, while a second finds null
// and returns at once. The control thread must not call this, as it would wait for itself.
void SystemDriverController::joinThread() {
    Reference<DriverControllerThread> ended;
    {
        ScopedLock guard(&controllerLock);
        ended = std::move(thread);
    }
    if (ended.get() != nullptr)
        ended->join();
}

// A failed open keeps the device object, so the next call tries the same one again. With no device
// at all the error is 6, the same ERROR_INVALID_HANDLE that control() gives.
bool SystemDriverController::openDevice() {
    ScopedLock guard(&controllerLock);
    // Each load opens it first: one after an earlier load's control ended is held again.
    if (deviceOpen) {
        if (!active)
            startHold();
        return true;
    }
    if (!device && setup.makeDevice)
        device = setup.makeDevice();
    const uint32_t error = device ? device->open(ZOCLIENT_DEVICE_PATH) : 6;
    deviceOpen = error == 0;
    if (!deviceOpen)
        LOG_AT(3, "The driver's control device could not be opened (%u)", static_cast<unsigned>(error));
    else if (!active)
        startHold();
    return deviceOpen;
}

void SystemDriverController::startHold() {
    if (holdThread.get() != nullptr)
        return;
    // stopHold() sets the flag and the signal even when no hold runs, so both are reset before the
    // start; otherwise the new thread would leave its loop at once.
    holdStop = false;
    holdEvent.clear();
    holdThread = new DeviceHoldThread(*this);
    // Without it the load still goes on; the driver then keeps it only while nobody else asks.
    if (!holdThread->start())
        holdThread = nullptr;
}

// The signal cuts short the wait in holdWhileLoading(). Joining under controllerLock would
// deadlock, since that loop takes the lock again after each wait.
void SystemDriverController::stopHold() {
    Reference<DeviceHoldThread> ended;
    {
        ScopedLock guard(&controllerLock);
        holdStop = true;
        holdEvent.signal();
        ended = std::move(holdThread);
    }
    if (ended.get() != nullptr)
        ended->join();
}

// The status query is sent for its own sake and its answer is ignored. The steady clock keeps a
// change of the system time from altering the hold: with waits of 1000 ms and the 40000 ms limit,
// about forty queries go out.
void SystemDriverController::holdWhileLoading() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoadHoldMs);
    ScopedLock guard(&controllerLock);
    while (!holdStop && deviceOpen && !active && std::chrono::steady_clock::now() < end) {
        guard.unlock();
        holdEvent.wait(setup.idleWaitMs);
        guard.relock(&controllerLock);
        // The state may have changed while the lock was released, so it is tested again before the
        // device is used.
        if (holdStop || !deviceOpen || active)
            break;
        control(IOCTL_CMD_QUERY_STATUS, std::vector<uint8_t>(QUERY_STATUS_LENGTH), QUERY_STATUS_LENGTH);
    }
}

// notifyEvent is not signalled, so a control thread still waiting sees the cleared flag once its
// wait ends, after at most idleWaitMs. The next activateDriver() or the destructor joins it.
void SystemDriverController::forceInactivate() {
    stopHold();
    ScopedLock guard(&controllerLock);
    if (!deviceOpen)
        return;
    active = false;
    control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0);
}

// A closed device gives 6 and leaves output untouched; otherwise output is replaced even when the
// request fails, so callers test the error first. The lock is held for the whole request, which
// keeps requests from overlapping.
uint32_t SystemDriverController::control(uint32_t code, const std::vector<uint8_t>& input,
                                         uint32_t outputLength, std::vector<uint8_t>* output) {
    ScopedLock guard(&controllerLock);
    if (!deviceOpen)
        return 6; // ERROR_INVALID_HANDLE
    std::vector<uint8_t> answer;
    const uint32_t error = device->control(code, true, input, outputLength, answer);
    if (output != nullptr)
        *output = std::move(answer);
    return error;
}

// notifyEvent must already exist, because its handle travels in the request. The caller's count is
// put at byte 4 after write() has filled the buffer, so these two steps cannot be swapped.
uint32_t SystemDriverController::sendActivate(const std::vector<::ExceptionRange>& ranges, uint32_t count) {
    const uint64_t handle = device ? device->eventHandle(notifyEvent->fileDescriptor()) : 0;
    if (handle == 0)
        return 6; // ERROR_INVALID_HANDLE
    std::vector<uint8_t> input(ActivateRequest::lengthFor(ranges.size(), true));
    ActivateRequest{handle, 0}.write(input.data(), ranges, true);
    little_endian::put32(input.data() + 4, count);
    return control(IOCTL_CMD_ACTIVATE_DRIVER, input, 0);
}

// Must be called without controllerLock, as it may join two threads first. When the driver is
// already active it returns true and the given exceptions are not applied.
bool SystemDriverController::activateDriver(std::vector<ExceptionRange> exceptions) {
    stopHold();
    joinEndedThread();
    ScopedLock guard(&controllerLock);
    if (active)
        return true;
    if (!deviceOpen)
        return false;
    replaceNotifyEvent(std::make_unique<platform::EventWaker>());
    std::vector<::ExceptionRange> ranges;
    for (const ExceptionRange& range : exceptions)
        ranges.push_back({range.from, range.to});
    // Each local address becomes a range of one, and a 0-0 range closes the list: one exception
    // and two local addresses make four ranges, with a count of 4.
    for (uint32_t address : tables.localAddresses)
        ranges.push_back({address, address});
    ranges.push_back({0, 0});
    if (sendActivate(ranges, static_cast<uint32_t>(ranges.size())) != 0) {
        replaceNotifyEvent(nullptr);
        return false;
    }
    activationRanges = std::move(ranges);
    // The previous thread's exit signal would otherwise make waitStopped() and deactivateDriver()
    // believe that the new thread has ended.
    exitEvent.clear();
    // run() begins by taking controllerLock, so the new thread cannot look at active before it is
    // set below; seeing it false would end the thread immediately.
    thread = new DriverControllerThread(*this);
    if (!thread->start()) {
        thread = nullptr;
        control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0);
        replaceNotifyEvent(nullptr);
        return false;
    }
    active = true;
    return true;
}

// A control thread that ended by itself leaves its reference in thread. It is joined here before
// activateDriver() replaces the reference and the events it used.
void SystemDriverController::joinEndedThread() {
    {
        ScopedLock guard(&controllerLock);
        if (active || thread.get() == nullptr)
            return;
    }
    joinThread();
}

void SystemDriverController::deactivateDriver() {
    stopHold();
    ScopedLock guard(&controllerLock);
    if (!active)
        return;
    // The flag is cleared before the signal, so the woken thread leaves its loop instead of
    // fetching again.
    active = false;
    if (const uint32_t error = control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0); error != 0)
        LOG_DEBUG("Could not perform IOCTL_CMD_INACTIVATE_DRIVER [%u]\n", error);
    if (notifyEvent)
        notifyEvent->signal();
    // The thread needs controllerLock to leave run(), so waiting with it held would use up the
    // whole kExitWaitMs.
    guard.unlock();
    const bool ended = exitEvent.wait(kExitWaitMs);
    if (!ended) {
        // The thread still holds the events; they are closed once it has been joined.
        LOG_DEBUG("Failed to receive Exit Event\n");
        return;
    }
    joinThread();
    guard.relock(&controllerLock);
    // Another caller may have activated the driver while the lock was released; its new event must
    // then stay.
    if (!active) {
        replaceNotifyEvent(nullptr);
        exitEvent.clear();
    }
}

bool SystemDriverController::isActive() {
    ScopedLock guard(&controllerLock);
    return active;
}

// True at once when no thread is kept. The wait runs without the lock, so the thread can go on to
// its end.
bool SystemDriverController::waitStopped(int64_t timeoutMs) {
    {
        ScopedLock guard(&controllerLock);
        if (thread.get() == nullptr)
            return true;
    }
    return exitEvent.wait(timeoutMs);
}

PolicyTables SystemDriverController::tablesSnapshot() {
    ScopedLock guard(&controllerLock);
    return tables;
}

// The fields come by reference so that they are read and changed under the lock taken here.
// Setting the same address and port again is accepted, while a different one throws until the
// setting is cleared: after port 5300, a call with 5301 throws and one with 5300 passes.
void SystemDriverController::setProxy(uint32_t& address, uint16_t& port, bool& enabled, uint32_t newAddress,
                                      uint16_t newPort) {
    ScopedLock guard(&controllerLock);
    if (enabled && (address != newAddress || port != newPort))
        throw Ezo(sysint::kDriverCannotSetDnsFilter);
    address = newAddress;
    port = newPort;
    enabled = true;
}

void SystemDriverController::setDnsProxyAddress(uint32_t address, uint16_t port) {
    setProxy(tables.dnsProxyAddress, tables.dnsProxyPort, tables.dnsEnabled, address, port);
}

void SystemDriverController::setNetbiosProxyAddress(uint32_t address, uint16_t port) {
    setProxy(tables.netbiosProxyAddress, tables.netbiosProxyPort, tables.netbiosEnabled, address, port);
}

// Clearing the enabled flag is what lets the next setDnsProxyAddress() choose another address.
void SystemDriverController::clearDnsProxyAddress() {
    ScopedLock guard(&controllerLock);
    tables.dnsProxyAddress = 0;
    tables.dnsProxyPort = 0;
    tables.dnsEnabled = false;
}

void SystemDriverController::clearNetbiosProxyAddress() {
    ScopedLock guard(&controllerLock);
    tables.netbiosProxyAddress = 0;
    tables.netbiosProxyPort = 0;
    tables.netbiosEnabled = false;
}

void SystemDriverController::storeAcquiredAddress(uint32_t address) {
    ScopedLock guard(&controllerLock);
    tables.acquiredAddress = address;
}

// Takes addresses in network order and converts them; ports are passed on unchanged. Callers hold
// controllerLock and have checked active.
bool SystemDriverController::sendMapping(uint32_t code, uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                         uint32_t a3, uint16_t p3) {
    const AddressMapping mapping{{platform::addressFromNetwork(a1), p1},
                                 {platform::addressFromNetwork(a2), p2},
                                 {platform::addressFromNetwork(a3), p3}};
    std::vector<uint8_t> input(AddressMapping::SIZE);
    mapping.write(input.data());
    return control(code, input, 0) == 0;
}

bool SystemDriverController::addIncomingUdpAddress(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2,
                                                   uint32_t a3, uint16_t p3) {
    ScopedLock guard(&controllerLock);
    if (!active)
        return false;
    if (sendMapping(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, a1, p1, a2, p2, a3, p3))
        return true;
    LOG_ERROR("Could not send IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS IOCTL\n");
    return false;
}

// Without an active driver nothing is sent, and a refused removal is not reported to the caller.
void SystemDriverController::removeIncomingUdpAddress(uint32_t address, uint16_t port) {
    ScopedLock guard(&controllerLock);
    if (!active)
        return;
    std::vector<uint8_t> input(EndpointAddress::SIZE);
    EndpointAddress{platform::addressFromNetwork(address), port}.write(input.data());
    control(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, input, 0);
}

bool SystemDriverController::addLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                                           uint16_t p3) {
    ScopedLock guard(&controllerLock);
    return active && sendMapping(IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, a1, p1, a2, p2, a3, p3);
}

void SystemDriverController::removeLocalToOrg(uint32_t a1, uint16_t p1, uint32_t a2, uint16_t p2, uint32_t a3,
                                              uint16_t p3) {
    ScopedLock guard(&controllerLock);
    if (active)
        sendMapping(IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, a1, p1, a2, p2, a3, p3);
}
