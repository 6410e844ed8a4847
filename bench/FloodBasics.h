#pragma once

// What the driver flood bench's attackers and probes share: the users, the namespace's addresses,
// the clock and the change of user a child makes.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace floodbench {

constexpr uid_t kFlooder = 65534;
constexpr uid_t kOther = 4264;
constexpr uint32_t kListenAddress = 0x0A140107; // 10.20.1.7, local to the namespace
constexpr uint16_t kListenPort = 81;            // writes one byte to each connection and closes it

inline int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

inline sockaddr_in addressOf(uint32_t hostOrder, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrder);
    address.sin_port = htons(port);
    return address;
}

inline bool becomeUser(uid_t user) {
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0;
}

} // namespace floodbench
