#pragma once

// An attacker of the driver flood bench: one process of nobody holds 19,000 idle sockets and makes
// 100 connects a second to the bench's listener, handing each away over a unix socket to another
// process of his at once: one that closes it as it comes, or one that never reads it. The daemon
// then looks for a connection's socket among all that the owner holds, and finds it in no process.
#include "FloodBasics.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace floodbench {

constexpr int kIdleSockets = 19000;
constexpr int kHandedPerSecond = 100;

// One byte with room for one descriptor beside it; used where it is made (it points into itself).
struct OneDescriptorMessage {
    char byte = 'x';
    iovec part{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{nullptr, 0, &part, 1, &room, sizeof room, 0};
};

// Sends the descriptor over the unix socket; false when it could not.
inline bool handAway(int channel, int fd) {
    OneDescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(channel, &sent.message, MSG_DONTWAIT | MSG_NOSIGNAL) == 1;
}

// The receiving process: closes what it is handed at once (`reads`), or never reads; until the
// stop pipe closes.
inline void receiveHandedAway(int channel, bool reads, int stop) {
    pollfd waits[2] = {{stop, POLLIN, 0}, {channel, static_cast<short>(reads ? POLLIN : 0), 0}};
    while (poll(waits, 2, -1) >= 0 && waits[0].revents == 0) {
        OneDescriptorMessage got;
        if (recvmsg(channel, &got.message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0)
            continue;
        for (cmsghdr* header = CMSG_FIRSTHDR(&got.message); header != nullptr;
             header = CMSG_NXTHDR(&got.message, header)) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            close(fd);
        }
    }
}

// The two processes of nobody, until the stop pipe's write end (`stopWriter`, closed here) closes;
// the holder's pid (the receiver is its child and ends with the stop).
inline pid_t connectsHandedAway(bool receiverReads, int stop, int stopWriter) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    close(stopWriter);
    int channel[2];
    // Room for every connect the bench hands to a receiver that never reads (root may set it).
    const int room = 16 << 20;
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = std::min<rlim_t>(descriptors.rlim_max, kIdleSockets + 256);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 ||
        setsockopt(channel[0], SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0 ||
        setsockopt(channel[1], SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0 ||
        setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        _exit(1);
    const pid_t receiver = fork();
    if (receiver == 0) {
        close(channel[0]);
        if (!becomeUser(kFlooder))
            _exit(1);
        receiveHandedAway(channel[1], receiverReads, stop);
        _exit(0);
    }
    close(channel[1]);
    if (receiver < 0 || !becomeUser(kFlooder))
        _exit(1);
    for (int held = 0; held < kIdleSockets; ++held)
        if (socket(AF_INET, SOCK_STREAM, 0) < 0)
            _exit(1);
    const sockaddr_in to = addressOf(kListenAddress, kListenPort);
    pollfd stopped{stop, POLLIN, 0};
    for (int64_t next = nowMs();; next += 1000 / kHandedPerSecond) {
        const int64_t wait = next - nowMs();
        if (poll(&stopped, 1, wait > 0 ? static_cast<int>(wait) : 0) != 0)
            break;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        (void)!connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        handAway(channel[0], fd);
        close(fd);
    }
    _exit(0);
}

} // namespace floodbench
