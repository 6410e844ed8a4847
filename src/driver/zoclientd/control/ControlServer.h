#pragma once

// The control socket of the driver: a seqpacket socket, mode 0660, owner root and the controller
// group. A peer is admitted when the kernel says it is root or a member of that group; one
// controller at a time. Each new connection gets one u32 status first: 0 for the controller,
// STATUS_ACCESS_DENIED for a refused peer, STATUS_SHARING_VIOLATION while another controls.
// A controller that does not control (not yet activated, or its control ended) keeps the driver
// from another member only for the idle hold after its last request: that member's greeting waits
// until then, and the silent controller's connection is closed, so no member holds the driver with
// a silent connection. A load that waits for its address asks the driver's status meanwhile and
// so is not idle. Uncontested, a controller may take its time. A member closed for idleness does
// not take the driver back from its next holder before that one had the time a load takes.

#include "driver/zoclientd/control/ControlConnection.h"
#include "driver/zoclientd/control/ImageDigester.h"
#include "driver/zoclientd/rules/RuleKeeper.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace zoclientd {

class ControlServer {
public:
    static constexpr std::chrono::milliseconds kIdleHold{5000};
    // From opening the device to activating it: the wait for an address (30 s) and the rest.
    static constexpr std::chrono::milliseconds kLoadHold{40000};

    // The rules are settled after every event and, while present, at the keeper's watch interval.
    ControlServer(std::string path, gid_t group, RuleKeeper& rules,
                  std::chrono::milliseconds idleHold = kIdleHold,
                  std::chrono::milliseconds loadHold = kLoadHold);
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
    // A member asking for the driver while a controller that does not control holds it.
    struct Contender {
        int socket;
        uid_t uid;
        pid_t pid;
    };

    void admit();
    bool allowed(int connection, pid_t& pid, uid_t& uid) const;
    void take(int connection, uid_t uid, pid_t pid);
    // Refuses the contenders while the controller controls; else gives the driver to the next
    // one once the controller has been idle for the hold.
    void handOver();
    int waitMs() const;
    // Whether the user last closed for idleness is still kept from another's controller.
    bool keepsOustedBack(std::chrono::steady_clock::time_point now) const;
    // The next contender that may have the driver now (another user's than the one last closed
    // first), or none.
    std::deque<Contender>::iterator nextContender(std::chrono::steady_clock::time_point now);

    const std::string path;
    const gid_t group;
    RuleKeeper& rules;
    const std::chrono::milliseconds idleHold;
    const std::chrono::milliseconds loadHold;
    ImageDigester images;
    int listener = -1;
    std::unique_ptr<ControlConnection> controller;
    uid_t controllerUid = 0;
    bool controlling = false;
    std::chrono::steady_clock::time_point idleSince{};
    // The user whose controller was last closed for idleness, kept from the driver until then.
    std::optional<uid_t> ousted;
    std::chrono::steady_clock::time_point oustedUntil{};
    // At most one per user and kBacklog in all; past that a member is refused as before.
    std::deque<Contender> contenders;
};

} // namespace zoclientd
