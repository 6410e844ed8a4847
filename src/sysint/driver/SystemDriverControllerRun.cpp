/*
 * Serves the connections the driver holds: the control thread waits for a signal, sends the
 * answers tunnels have reported, fetches requests until none is left, and decides each from the
 * tables. A TCP connection that needs a tunnel is parked in pendingTcp until connectionResponse()
 * moves it to responses and wakes the thread. Failed requests and idle waits lead to a status
 * query, which chooses between going on, restarting the control and reviving a silent driver. The
 * thread works under controllerLock and gives it up to wait, while responseLock covers the two
 * lists that tunnel threads touch.
 */
#include "sysint/driver/SystemDriverController.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyProcessImage.h"
#include "platform/system/Clock.h"
#include "sysint/driver/DriverControllerErrors.h"
#include "sysint/driver/PolicyDecision.h"
#include "sysint/driver/PolicyInfoDump.h"

#include <algorithm>

void SystemDriverController::run() {
    bool failed = false;
    {
        ScopedLock guard(&controllerLock);
        bool wait = true;
        // While wait is false the loop fetches request after request without sleeping; a reply
        // shorter than a PolicyInfo means nothing is held and sets wait again. A timed-out round
        // skips the fetch and goes on to the status query.
        for (;;) {
            bool timedOut = false;
            if (wait) {
                if (!active || !notifyEvent)
                    break;
                // The raw pointer stays valid without the lock: while this thread runs, the event
                // is replaced by the thread itself in restart(), and other callers replace it
                // after joining the thread.
                platform::EventWaker* event = notifyEvent.get();
                guard.unlock();
                const bool signalled = event->wait(setup.idleWaitMs);
                if (signalled)
                    event->clear();
                guard.relock(&controllerLock);
                timedOut = !signalled;
            }
            if (!active)
                break;
            bool requestFailed = false;
            std::list<PolicyInfo> answered;
            {
                ScopedLock taken(&responseLock);
                // Swapping the list out keeps responseLock brief, so tunnel threads can report
                // while the answers below go through control requests.
                answered.swap(responses);
            }
            // The |= form still calls answer() after an earlier failure, so one refused answer
            // does not hold back the others.
            for (const PolicyInfo& response : answered)
                requestFailed |= !answer("0: SET POLICY, connection response", response);
            bool fetchFailed = false;
            if (!timedOut) {
                wait = false;
                std::vector<uint8_t> output;
                // The daemon reads a program only for a rule that names programs.
                const uint32_t room =
                    device->isDriverDaemon() && namesPrograms(tables) ? PolicyProcessImage::ROOM : 0;
                fetchFailed = control(IOCTL_CMD_GET_POLICY_INFO, {}, PolicyInfo::SIZE + room, &output) != 0;
                if (!fetchFailed && output.size() < PolicyInfo::SIZE) {
                    wait = true;
                } else if (!fetchFailed) {
                    const PolicyInfo request = PolicyInfo::read(output.data());
                    if (request.notControlled == 1) {
                        if (!restart()) {
                            failed = true;
                            break;
                        }
                    } else if (request.requestId != 0) {
                        // The image is stored before decide(), whose look-up of the process then
                        // finds it. The size test above guarantees that subspan() starts within
                        // the output.
                        if (room != 0)
                            learnProcessImage(request, std::span(output).subspan(PolicyInfo::SIZE));
                        requestFailed |= !decide(request);
                    }
                }
                if (!fetchFailed && !requestFailed)
                    continue;
            }
            // A whole wait without news, or a request that failed: a daemon that died fails every
            // request, and only its status query tells that apart from a refusal.
            const DriverStatus status = queryStatus();
            if (status == DriverStatus::Silent) {
                if (revive(guard))
                    continue;
                // A deactivation while the driver was being started again needs no alert. Given
                // up, the driver is no longer taken for redirecting, and one that only lost its
                // voice lets the connections it holds go.
                failed = active;
                if (active) {
                    active = false;
                    control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0);
                }
                break;
            }
            if (status == DriverStatus::NotControlled && !restart()) {
                failed = true;
                break;
            }
            // A fetch that a driver still answering refuses ends the service.
            if (fetchFailed)
                break;
        }
    }
    // The alert is raised with controllerLock released, so a slow handler does not block other
    // callers. The exit signal comes last: whoever waits for it knows the alert has returned.
    if (failed && setup.alert)
        setup.alert(Ezo(sysint::kDriverCommunicationError));
    exitEvent.signal();
}

// Silent means that the request itself failed. An answer of another length or with another value
// counts as Controlled, so an unexpected reply does not cause a restart.
SystemDriverController::DriverStatus SystemDriverController::queryStatus() {
    std::vector<uint8_t> status;
    if (control(IOCTL_CMD_QUERY_STATUS, std::vector<uint8_t>(QUERY_STATUS_LENGTH), QUERY_STATUS_LENGTH,
                &status) != 0) {
        LOG_ERROR("The driver does not answer its status query\n");
        return DriverStatus::Silent;
    }
    if (status.size() == QUERY_STATUS_LENGTH &&
        little_endian::get32(status.data()) == QUERY_STATUS_NOT_CONTROLLED)
        return DriverStatus::NotControlled;
    return DriverStatus::Controlled;
}

// An image that does not parse, an empty one included, marks the process as unreadable.
void SystemDriverController::learnProcessImage(const PolicyInfo& request, std::span<const uint8_t> image) {
    if (const std::optional<PolicyProcessImage> read = PolicyProcessImage::read(image))
        setup.processes->learnProcessInfo(request.processId, read->startTime, read->path, read->md5);
    else
        setup.processes->learnProcessUnreadable(request.processId);
}

// False means that an answer could not be delivered, which makes run() query the status. A parked
// connection or one that needs no answer gives true.
bool SystemDriverController::decide(const PolicyInfo& request) {
    const PolicyAnswer decided =
        decidePolicyRequest(tables, *setup.processes, request,
                            [this](const PolicyInfo& flow) { return findServerUdpFlow(flow); });
    switch (decided.kind) {
    case PolicyAnswer::Kind::Answer:
        return answer(decided.step, decided.record, decided.rules);
    case PolicyAnswer::Kind::PendingTcp: {
        ScopedLock pending(&responseLock);
        // The connection must be in pendingTcp before the worker can ask its tunnel:
        // connectionResponse() drops a report that matches nothing there, and the connection would
        // stay unanswered.
        pendingTcp.push_back(decided.record);
        pending.unlock();
        queueNewConnection(decided);
        break;
    }
    case PolicyAnswer::Kind::None:
        break;
    }
    return true;
}

bool SystemDriverController::answer(const char* step, const PolicyInfo& record,
                                    const std::vector<IPRangeRule>& rules) {
    dumpPolicyInfo(step, record);
    std::vector<uint8_t> input(PolicyInfo::lengthFor(rules.size()));
    record.write(input.data(), rules);
    return control(IOCTL_CMD_SET_POLICY, input, 0) == 0;
}

// Called on a tunnel's thread with addresses in network order, while the pending records hold host
// order. All four values must match, so of two connections to one server from ports 50000 and
// 50001 a report for 50001 moves just that one. If several records are equal, the oldest is taken.
void SystemDriverController::connectionResponse(uint32_t localAddress, uint16_t localPort,
                                                uint32_t remoteAddress, uint16_t remotePort, bool accepted) {
    ScopedLock guard(&responseLock);
    const uint32_t local = platform::addressFromNetwork(localAddress);
    const uint32_t remote = platform::addressFromNetwork(remoteAddress);
    for (auto it = pendingTcp.begin(); it != pendingTcp.end(); ++it) {
        if (it->localAddress == local && it->localPort == localPort && it->remoteAddress == remote &&
            it->remotePort == remotePort) {
            it->decision = accepted ? POLICY_DECISION_ACCEPT : POLICY_DECISION_REJECT;
            // splice() moves the node without copying the record. The signal follows under the
            // same lock, which keeps notifyEvent from being replaced in between.
            responses.splice(responses.end(), pendingTcp, it);
            if (notifyEvent)
                notifyEvent->signal();
            return;
        }
    }
}

void SystemDriverController::replaceNotifyEvent(std::unique_ptr<platform::EventWaker> event) {
    ScopedLock guard(&responseLock);
    notifyEvent = std::move(event);
}

// The event is made first because sendActivate() puts its handle in the request; a refusal drops
// it again.
bool SystemDriverController::activate() {
    replaceNotifyEvent(std::make_unique<platform::EventWaker>());
    std::vector<::ExceptionRange> ranges;
    for (uint32_t address : tables.localAddresses) {
        LOG_INFO("Adding exception for address %s\n", dottedAddress(address).c_str());
        ranges.push_back({address, address});
    }
    LOG_INFO("Adding exception for address 0.0.0.0\n");
    const uint32_t count = static_cast<uint32_t>(ranges.size());
    ranges.push_back({0, 0});
    if (const uint32_t error = sendActivate(ranges, count); error != 0) {
        LOG_DEBUG("Could not perform IOCTL_CMD_ACTIVATE_DRIVER, [%u]\n", error);
        replaceNotifyEvent(nullptr);
        return false;
    }
    LOG_INFO("Activated the Driver\n");
    return true;
}

bool SystemDriverController::deactivate() {
    // The event is dropped after the driver has accepted the inactivation, since until then the
    // driver may still hold its handle.
    if (const uint32_t error = control(IOCTL_CMD_INACTIVATE_DRIVER, {}, 0); error != 0) {
        LOG_DEBUG("Could not perform IOCTL_CMD_INACTIVATE_DRIVER [%u]\n", error);
        return false;
    }
    replaceNotifyEvent(nullptr);
    LOG_INFO("Deactivated the Driver\n");
    return true;
}

// Between giving up control and taking it again, the known connections are decided anew from the
// present tables. The lock is held throughout, so other callers do not see the moment in which
// active is false.
bool SystemDriverController::restart() {
    ScopedLock guard(&controllerLock);
    if (active && deactivate())
        active = false;
    refreshConnections();
    if (!active && activate())
        active = true;
    return active;
}

// active stays true during the tries, so a false value after any relock means that someone
// deactivated the driver. The event also stays the same one, and its handle goes into the new
// activation.
bool SystemDriverController::revive(ScopedLock& guard) {
    if (!setup.startDriver)
        return false;
    const int64_t deadline = platform::Clock::current().monotonicMilliseconds() + setup.reviveBoundMs;
    // If starting took no time, the pauses would be 100, 200, 400, 800 and then 1600 ms; ten of
    // them make 11100 ms, so with the 12000 ms bound the eleventh is cut to 900 and one last try
    // follows.
    int64_t pause = kReviveFirstPauseMs;
    platform::EventWaker* wake = notifyEvent.get();
    for (;;) {
        // Dropping the device makes openDevice() below create a new one. As active is still true,
        // that call starts no hold.
        if (device)
            device->close();
        device.reset();
        deviceOpen = false;
        guard.unlock();
        // Its result alone proves nothing: a daemon still ending counts as running, and one that
        // someone else (the service manager, root) started makes this start fail.
        setup.startDriver();
        guard.relock(&controllerLock);
        // A deactivation while the driver started wants no new activation.
        if (!active)
            return false;
        // Done only once the device answers and takes the activation.
        if (openDevice() && queryStatus() != DriverStatus::Silent) {
            // Old signals are cleared before the activation; clearing afterwards could erase the
            // first signal of the new driver.
            if (wake != nullptr)
                wake->clear();
            if (sendActivate(activationRanges, static_cast<uint32_t>(activationRanges.size())) == 0) {
                LOG_INFO("The driver was started again after its device stopped answering\n");
                return true;
            }
        }
        const int64_t left = deadline - platform::Clock::current().monotonicMilliseconds();
        if (left <= 0 || wake == nullptr)
            return false;
        guard.unlock();
        // Waiting on the notify event instead of sleeping lets deactivateDriver() end the pause at
        // once. A tunnel's report ends it too and merely brings the next try forward.
        if (wake->wait(std::min(pause, left)))
            wake->clear();
        guard.relock(&controllerLock);
        if (!active)
            return false;
        pause = std::min(pause * 2, kReviveMostPauseMs);
    }
}

// Walks the connection lists from incoming TCP to outgoing UDP by counting the selector up. Each
// request does two jobs: it returns the decision for the connection just received and asks for the
// following one. Key 0 starts a list when sent and ends it when received. A failed or short reply
// abandons the rest of the walk.
void SystemDriverController::refreshConnections() {
    ScopedLock guard(&controllerLock);
    if (!deviceOpen)
        return;
    uint32_t selector = CONNECTION_LIST_INCOMING_TCP;
    std::vector<uint8_t> input(ConnectionInfo::SIZE);
    ConnectionInfo{selector, 0, {}}.write(input.data());
    for (;;) {
        std::vector<uint8_t> output;
        if (control(IOCTL_CMD_ENUM_CONNECTIONS, input, ConnectionInfo::SIZE, &output) != 0 ||
            output.size() < ConnectionInfo::SIZE)
            return;
        ConnectionInfo next = ConnectionInfo::read(output.data());
        if (next.key != 0) {
            std::vector<IPRangeRule> rules;
            next.connection.decision =
                decideConnectionAgain(tables, *setup.processes, next.connection, rules);
            next.selector = selector;
            // The length is checked before the buffer is sized, and a rule set that is too long
            // ends the walk without sending this decision.
            const uint64_t length = ConnectionInfo::lengthFor(rules.size());
            if (length > kMaxPolicyAnswerLength) {
                LOG_ERROR("A connection's %zu rules do not fit one request\n", rules.size());
                return;
            }
            // The buffer grows and shrinks with the number of rules, and is zeroed so that nothing
            // of the previous request remains in it.
            input.assign(length, 0);
            next.write(input.data(), rules);
            continue;
        }
        if (selector == CONNECTION_LIST_OUTGOING_UDP)
            return;
        ++selector;
        input.assign(ConnectionInfo::SIZE, 0);
        ConnectionInfo{selector, 0, {}}.write(input.data());
    }
}
