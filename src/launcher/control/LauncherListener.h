#pragma once

#include <cstdint>

// The local listener the check program connects back to: the first free port of first..last on
// 127.0.0.1, else one the system chooses, with a backlog of 2. socket is the listening socket (the
// caller closes it) and port its port; port -1, with no socket, when the socket failed otherwise
// (the caller shows message box 20006).
struct LauncherListener {
    static constexpr uint16_t kFirstPort = 11250;
    static constexpr uint16_t kLastPort = 11269;

    int socket = -1;
    int port = -1;

    static LauncherListener open(uint16_t firstPort = kFirstPort, uint16_t lastPort = kLastPort);
};
