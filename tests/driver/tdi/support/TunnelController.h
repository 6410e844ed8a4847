#pragma once

// The TDI driver over the simulated transport, controlled by a tunnel process that fetches and
// answers the requests it holds, and the socket layer of one application whose traffic it filters.

#include "TestProcesses.h"
#include "driver/common/ExceptionRange.h"
#include "driver/common/PolicyInfo.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <optional>
#include <vector>

namespace zoclient::test {

// The fixture's names every outbound test uses.
using fixture::AfdRequestPtr;
using fixture::IpEndpoint;
using fixture::ipv4;

// A connection endpoint associated with its address object.
struct AssociatedEndpoint {
    kshim::FileObject* address;
    kshim::FileObject* endpoint;
};

class TunnelController {
public:
    // Activates with the ranges, unless told not to activate at all.
    explicit TunnelController(const std::vector<ExceptionRange>& ranges = {}, bool activate = true);

    fixture::SimAfd& application() { return loaded.afd(APPLICATION_PID); }
    // The next held request; none when every one was handed out, the driver has no controller
    // any more, or the request failed.
    std::optional<PolicyInfo> nextHeld();
    // Accepts the held request, turning it to `to` and showing `localShown` when given; the
    // Windows error of the answer.
    uint32_t accept(const PolicyInfo& held, std::optional<fixture::IpEndpoint> to = std::nullopt,
                    std::optional<fixture::IpEndpoint> localShown = std::nullopt);
    uint32_t reject(const PolicyInfo& held);
    // Whether the driver has set the controller's event (left set).
    bool signalled();
    // Keeps the driver controlled (one status query a second) while the simulated time passes, until
    // `done` or the seconds are over.
    void keepAlive(int seconds, const std::function<bool()>& done);
    // Closes the control device, as its handle must be before a driver can go, and unloads; the
    // bytes left under the driver's tag.
    uint64_t unload();

    AssociatedEndpoint tcpSocket(fixture::IpEndpoint local);
    kshim::FileObject* udpAddress(fixture::IpEndpoint local);

    fixture::LoadedDriver loaded;
    fixture::SimController controller{TUNNEL_PID};
};

} // namespace zoclient::test
