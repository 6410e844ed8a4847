// zoclientd: the driver zoclient on Linux. It loads the TDI core on the machine's real clock, serves
// the control device on a socket, and ends on SIGTERM, closing the controller's handle first so
// that held requests are released, then unloading the core.
//   zoclientd [--group NAME|GID]     the controller group (default: the service's "ClientGroup")
//             [--limit NAME=VALUE]   one of what a user may hold of the daemon (DaemonLimits.h)

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DriverObject.h"
#include "driver/tdi/entry/DriverEntry.h"
#include "driver/zoclientd/DaemonLimits.h"
#include "driver/zoclientd/control/ControlServer.h"
#include "driver/zoclientd/control/CoreControlState.h"
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "driver/zoclientd/rules/RuleKeeper.h"
#include "driver/zoclientd/tcp/TcpRelay.h"
#include "driver/zoclientd/transport/LowerTransport.h"
#include "driver/zoclientd/udp/UdpRedirector.h"
#include "driver/zoclientd/udp/UdpRelay.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceNotify.h"
#include "platform/system/DescriptorLimit.h"

#include <grp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kServiceKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\zoclient";

// A group by name or number; false when there is none of that name.
bool groupOf(const std::string& text, gid_t& out) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        out = static_cast<gid_t>(std::strtoul(text.c_str(), nullptr, 10));
        return true;
    }
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    out = found->gr_gid;
    return true;
}

// The controllers are the privileged service's clients: the group the service's settings name
// ("ClientGroup" of its machine key), else "ambrel".
std::string clientGroup() {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, "Software\\Tarnhollow\\Quillon",
                             platform::KEY_READ, &key) != 0)
        return "ambrel";
    char name[256] = {};
    uint32_t type = 0;
    uint32_t size = sizeof name - 1;
    const bool read = platform::regQueryValue(key, "ClientGroup", &type, name, &size) == 0 &&
                      type == platform::REG_SZ && name[0] != '\0';
    platform::regCloseKey(key);
    return read ? std::string(name) : "ambrel";
}

} // namespace

int main(int argc, char** argv) {
    std::string groupName = clientGroup();
    zoclientd::DaemonLimits limits;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc) {
            groupName = argv[++i];
        } else if (std::strcmp(argv[i], "--limit") != 0 || i + 1 == argc || !limits.set(argv[++i])) {
            std::fprintf(stderr, "usage: zoclientd [--group NAME|GID] [--limit NAME=VALUE]...\n");
            return 2;
        }
    }
    // Run by hand on a terminal, it says there too why it ends: syslog alone leaves that user with
    // an exit code and no word.
    openlog("zoclientd", LOG_PID | (isatty(STDERR_FILENO) == 1 ? LOG_PERROR : 0), LOG_DAEMON);
    if (geteuid() != 0) {
        syslog(LOG_ERR, "must run as root");
        return 1;
    }
    // One another service manager started serves already: a second would take its socket and its
    // routing of caught datagrams.
    if (zoclientd::ControlServer::answers(platform::Paths::driverControlSocket())) {
        syslog(LOG_ERR, "another daemon serves %s: this one ends",
               platform::Paths::driverControlSocket().c_str());
        return 1;
    }
    gid_t group = 0;
    if (!groupOf(groupName, group))
        syslog(LOG_WARNING,
               "no group \"%s\": only root may control the driver (make it with groupadd --system %s, "
               "put the users in it, and restart this daemon)",
               groupName.c_str(), groupName.c_str());
    // The installed ambrel's own group: its connections (to the Access Point) are never caught.
    std::optional<gid_t> direct;
    if (gid_t found = 0; groupOf(AMBREL_DIRECT_GROUP, found))
        direct = found;
    else
        syslog(LOG_WARNING, "no group \"%s\": only the controller group's sockets pass untouched",
               AMBREL_DIRECT_GROUP);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    // Each relayed connection holds two sockets and two pipes; a limit without bound (a service
    // manager's hard one) would let a flood make the relay hold that many.
    platform::raiseDescriptorLimit(zoclientd::DaemonLimits::kDescriptorLimit);
    zoclientd::LowerTransport transport;
    zoclientd::TcpRelay tcp(transport, limits);
    transport.serve(6, &tcp);
    zoclientd::UdpRelay udpRelay(transport);
    transport.serve(17, &udpRelay);
    tcp.countAlso([&udpRelay] { return udpRelay.socketsHeld(); });
    kshim::DriverObject* driver = nullptr;
    const kshim::NTSTATUS loaded = kshim::loadDriver(zoclient::DriverEntry, kServiceKey, &driver);
    if (!kshim::NT_SUCCESS(loaded)) {
        syslog(LOG_ERR, "the driver did not load: status 0x%08X", static_cast<unsigned>(loaded));
        return 1;
    }
    int result = 0;
    if (!tcp.start()) {
        syslog(LOG_ERR, "cannot listen for redirected connections: %s", std::strerror(errno));
        result = 1;
    }
    if (result == 0) {
        zoclientd::UdpRedirector udp(udpRelay, std::chrono::steady_clock::now, limits.flows);
        if (!udp.listen())
            syslog(LOG_ERR, "no transparent socket for datagrams, so none are caught: %s",
                   std::strerror(errno));
        zoclientd::RedirectionRules rules(group, tcp.port(), udp.port(), direct, limits.guardArmed);
        rules.limitPerOwner(limits.connectRatePerOwner, limits.datagramsPerOwner);
        zoclientd::RuleKeeper keeper([driver] { return zoclientd::CoreControlState::read(driver); }, rules,
                                     [&udp] { udp.endAllFlows(); });
        zoclientd::ControlServer server(platform::Paths::driverControlSocket(), group, keeper,
                                        limits.controllerIdle, limits.controllerLoad);
        if (stopFd < 0 || !server.listen()) {
            syslog(LOG_ERR, "cannot serve the control socket %s: %s",
                   platform::Paths::driverControlSocket().c_str(), std::strerror(errno));
            result = 1;
        } else {
            // Both managers: systemd's unit, and ours when the driver installer started us.
            platform::notifyServiceManager("READY=1");
            if (!platform::tellServiceReady())
                syslog(LOG_WARNING, "cannot tell the service manager that the driver serves: %s",
                       std::strerror(errno));
            syslog(LOG_INFO, "serving %s", platform::Paths::driverControlSocket().c_str());
            udp.start();
            server.run(stopFd);
            udp.stop();
            platform::notifyServiceManager("STOPPING=1");
        }
    }
    // The relays' objects go before the core unloads.
    tcp.stop();
    kshim::unloadDriver(driver);
    syslog(LOG_INFO, "stopped");
    return result;
}
