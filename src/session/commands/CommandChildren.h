#pragma once

#include <cstddef>

// Commands started as the desktop user are children of ours (a user switch needs a direct
// child), yet nobody waits for a command. Their pids are kept here, and every later call collects
// those that have ended without waiting, so no ended command stays a zombie for long.
class CommandChildren {
public:
    // At most this many are kept; a child started beyond the bound is not collected (logged).
    static constexpr size_t kMostKept = 256;

    // Collects the ended children, then keeps pid.
    static void keep(int pid);
    // Collects the children that have ended; returns how many are still running.
    static size_t collectEnded();
};
