/*
 * Gives one controller at a time the control device, from a single loop over a listening Unix
 * socket. run() polls the stop descriptor, the listener, the controller and the image digester;
 * admit() checks a newcomer's credentials and either hands it to take() or queues it as a
 * contender. After each round handOver() compares the rules' state with the idle times: a
 * controller that controls the driver keeps its place, while an idle one yields to a contender
 * after idleHold. Whoever is taken or refused learns it from a four-byte status. listen() must
 * have succeeded before run().
 */
#include "driver/zoclientd/control/ControlServer.h"

#include "driver/common/LittleEndian.h"
#include "driver/kshim/base/NtStatus.h"
#include "platform/files/Paths.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace zoclientd {

namespace {

constexpr uint32_t kSharingViolation = 0xC0000043;
constexpr int kBacklog = 8;
// Far more supplementary groups than a user has; a longer list is read in full.
constexpr size_t kGroupsGuess = 64;

void greet(int connection, uint32_t status) {
    uint8_t message[4];
    little_endian::put32(message, status);
    send(connection, message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

ControlServer::ControlServer(std::string path, gid_t group, RuleKeeper& rules,
                             std::chrono::milliseconds idleHold, std::chrono::milliseconds loadHold)
    : path(std::move(path)), group(group), rules(rules), idleHold(idleHold), loadHold(loadHold) {}

ControlServer::~ControlServer() {
    controller.reset();
    for (const Contender& contender : contenders)
        ::close(contender.socket);
    // The path is removed only if listen() got as far as making a socket, so an object that never
    // listened leaves another daemon's socket alone.
    if (listener >= 0) {
        ::close(listener);
        unlink(path.c_str());
    }
}

bool ControlServer::answers(const std::string& path) {
    sockaddr_un address{};
    // The copy below includes the terminating zero, so the path must be shorter than sun_path: at
    // most 107 characters in Linux's 108 bytes.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by a dead daemon refuses the connection, so the file alone does not count
    // as an answer.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool connected =
        probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        ::close(probe);
    return connected;
}

bool ControlServer::listen() {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Every folder on the way is one a controller must pass, whatever umask the daemon got.
    platform::Paths::ensureMachineFolder(std::filesystem::path(path).parent_path().string());
    // A leftover file would make bind() fail. This removes a living daemon's name just as well,
    // which is why main() asks answers() first.
    unlink(path.c_str());
    listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The socket is made unreachable and then opened to the group, so no one connects in between.
    const mode_t previous = umask(0177);
    const bool bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    // The umask made the file 0600. The group is set before the mode widens to 0660, so the file's
    // first group never gets access.
    return bound && chown(path.c_str(), 0, group) == 0 && chmod(path.c_str(), 0660) == 0 &&
           ::listen(listener, kBacklog) == 0;
}

bool ControlServer::allowed(int connection, pid_t& pid, uid_t& uid) const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    pid = credentials.pid;
    uid = credentials.uid;
    if (credentials.uid == 0 || credentials.gid == group)
        return true;
    std::vector<gid_t> groups(kGroupsGuess);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
        if (errno != ERANGE)
            return false;
        // On ERANGE the kernel has put the needed size into size: 100 groups report 400 bytes, and
        // the second call gets room for 100.
        groups.resize(size / sizeof(gid_t));
        if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0)
            return false;
    }
    // Cut to what was reported, 12 bytes being three groups; the zeros behind them would otherwise
    // read as membership of group 0.
    groups.resize(size / sizeof(gid_t));
    for (gid_t member : groups)
        if (member == group)
            return true;
    syslog(LOG_WARNING, "refused a control connection of uid %u pid %d: not in the controller group",
           credentials.uid, static_cast<int>(credentials.pid));
    return false;
}

void ControlServer::admit() {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0)
        return;
    pid_t pid = 0;
    uid_t uid = 0;
    if (!allowed(connection, pid, uid)) {
        greet(connection, static_cast<uint32_t>(kshim::STATUS_ACCESS_DENIED));
        ::close(connection);
        return;
    }
    if (!controller) {
        take(connection, uid, pid);
        return;
    }
    // One waiting place per user, so that a single user cannot fill the queue. While the driver is
    // controlled nobody queues, as the wait would have no set end.
    const bool waiting = std::any_of(contenders.begin(), contenders.end(),
                                     [uid](const Contender& contender) { return contender.uid == uid; });
    if (controlling || waiting || contenders.size() >= static_cast<size_t>(kBacklog)) {
        greet(connection, kSharingViolation);
        ::close(connection);
        return;
    }
    contenders.push_back({connection, uid, pid});
}

void ControlServer::take(int connection, uid_t uid, pid_t pid) {
    auto opened = std::make_unique<ControlConnection>(connection, static_cast<uint32_t>(pid), uid, images);
    greet(connection, static_cast<uint32_t>(opened->openStatus));
    // The connection object owns the socket, so after a failed open the greeting tells why and
    // leaving here closes it; the controller's place stays free for the next.
    if (!kshim::NT_SUCCESS(opened->openStatus))
        return;
    syslog(LOG_INFO, "controller pid %d connected", static_cast<int>(pid));
    controller = std::move(opened);
    controllerUid = uid;
    controlling = false;
    idleSince = std::chrono::steady_clock::now();
}

void ControlServer::handOver() {
    const auto now = std::chrono::steady_clock::now();
    if (controller && rules.isControlled()) {
        controlling = true;
        for (const Contender& contender : contenders) {
            greet(contender.socket, kSharingViolation);
            ::close(contender.socket);
        }
        contenders.clear();
        return;
    }
    // A controller that has just stopped controlling gets a full idleHold from now, not from its
    // last request.
    if (controlling) {
        controlling = false;
        idleSince = now;
    }
    while (!contenders.empty()) {
        auto next = nextContender(now);
        if (next == contenders.end())
            return;
        if (controller) {
            // With an idleHold of 5000 ms and a last request 3000 ms ago, contenders wait 2000 ms
            // more.
            if (now - idleSince < idleHold)
                return;
            syslog(LOG_NOTICE,
                   "controller pid %u of uid %u did not control while another member asked: closed",
                   controller->processId, controllerUid);
            ousted = controllerUid;
            oustedUntil = now + loadHold;
            controller.reset();
            // Another user's turn first: the one just closed does not take the driver back.
            next = nextContender(now);
            if (next == contenders.end())
                return;
        }
        const Contender contender = *next;
        contenders.erase(next);
        // With no events asked for, poll() reports just hang-ups and errors, so a contender that
        // has already sent a request is not taken for a lost one.
        pollfd entry{contender.socket, 0, 0};
        if (poll(&entry, 1, 0) != 0) {
            ::close(contender.socket); // hung up while waiting
            continue;
        }
        take(contender.socket, contender.uid, contender.pid);
    }
}

bool ControlServer::keepsOustedBack(std::chrono::steady_clock::time_point now) const {
    // If uid 1000 was ousted and uid 1001 now holds the place, 1000 cannot push it out before
    // oustedUntil. With no controller, or with 1000 itself back, nothing is held.
    return controller && ousted && controllerUid != *ousted && now < oustedUntil;
}

std::deque<ControlServer::Contender>::iterator
ControlServer::nextContender(std::chrono::steady_clock::time_point now) {
    // While ousted is empty every uid differs from it, so the longest waiting contender is found.
    // The end is returned when just the ousted user waits and is still kept back.
    const auto other = std::find_if(contenders.begin(), contenders.end(),
                                    [this](const Contender& contender) { return contender.uid != ousted; });
    return other != contenders.end() || keepsOustedBack(now) ? other : contenders.begin();
}

int ControlServer::waitMs() const {
    const auto now = std::chrono::steady_clock::now();
    // Negative means no time limit, as poll() takes it, so the deadlines below replace such a
    // value instead of being compared with it.
    int watch = rules.watchTimeoutMs();
    if (const auto given = controller ? controller->imageDeadline() : std::nullopt) {
        // One more, so that the wait ends after the deadline rather than spinning before it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*given - now).count() + 1;
        const int image = static_cast<int>(std::max<int64_t>(left, 0));
        watch = watch < 0 ? image : std::min(watch, image);
    }
    if (contenders.empty() || !controller || controlling)
        return watch;
    // A contender kept back is looked at again when its time is up.
    const bool onlyOusted =
        std::all_of(contenders.begin(), contenders.end(),
                    [this](const Contender& contender) { return contender.uid == ousted; });
    // Both holds must have run out for the ousted user: with 2000 ms of idle time and 6000 ms of
    // keeping back left, the wait is 6001 ms.
    const auto until = onlyOusted && keepsOustedBack(now) ? std::max(idleSince + idleHold, oustedUntil)
                                                          : idleSince + idleHold;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    // One more, so that the wait never ends just before the hold and spins.
    const int hold = static_cast<int>(std::max<int64_t>(left.count(), 0) + 1);
    return watch < 0 ? hold : std::min(watch, hold);
}

void ControlServer::run(int stopFd) {
    for (;;) {
        pollfd entries[4] = {
            {stopFd, POLLIN, 0}, {listener, POLLIN, 0}, {-1, POLLIN, 0}, {images.readyFd(), POLLIN, 0}};
        // Without a controller the slot keeps -1, which poll() skips, so the indexes stay the
        // same.
        if (controller)
            entries[2].fd = controller->socket;
        if (poll(entries, 4, waitMs()) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (entries[0].revents != 0)
            break;
        // The controller first: one that hung up before another connected has made room for it.
        // The rules follow a request before it is answered: once an activation is answered, its
        // redirection is in place, as a driver's is when the request completes.
        if (controller && entries[2].revents != 0) {
            if (!controller->serveOne([this] { rules.settle(); })) {
                syslog(LOG_INFO, "controller pid %d disconnected", static_cast<int>(controller->processId));
                controller.reset();
            } else if (!controlling) {
                // One that asks is loading (it waits for its address), not idle.
                idleSince = std::chrono::steady_clock::now();
            }
        }
        if (entries[3].revents != 0)
            images.clearReady();
        if (controller)
            controller->wakeForImages();
        if (entries[1].revents != 0)
            admit();
        // handOver() judges by the rules' state, so they are settled first, also after a
        // controller that left in this round.
        rules.settle();
        handOver();
    }
    for (const Contender& contender : contenders)
        ::close(contender.socket);
    // Emptied so that the destructor does not close the same descriptor numbers again.
    contenders.clear();
    rules.daemonEnds();
    controller.reset();
    // Closing the controller leaves the driver uncontrolled, and the rules are settled once more
    // to follow that.
    rules.settle();
}

} // namespace zoclientd
