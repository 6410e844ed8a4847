#pragma once

// The control socket of the driver: a seqpacket socket, mode 0660, owner root and the controller
// group. A peer is admitted when the kernel says it is root or a member of that group; one
// controller at a time. Each new connection gets one u32 status first: 0 for the controller,
// STATUS_ACCESS_DENIED for a refused peer, STATUS_SHARING_VIOLATION while another controls.

#include "driver/zoclientd/ControlConnection.h"
#include "driver/zoclientd/RuleKeeper.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace zoclientd {

class ControlServer {
public:
    // The rules are settled after every event and, while present, at the keeper's watch interval.
    ControlServer(std::string path, gid_t group, RuleKeeper& rules);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Whether a daemon serves the socket at the path: only one nobody answers is one a daemon left.
    static bool answers(const std::string& path);
    // Makes the socket (replacing one a previous daemon left); false with errno on failure.
    bool listen();
    // Serves until stopFd is readable; the controller's connection is closed before returning.
    void run(int stopFd);

private:
    void admit();
    bool allowed(int connection, pid_t& pid) const;

    const std::string path;
    const gid_t group;
    RuleKeeper& rules;
    int listener = -1;
    std::unique_ptr<ControlConnection> controller;
};

} // namespace zoclientd
