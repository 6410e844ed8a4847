#pragma once

#include <string>

// What the login prompt remembers for the rest of the process: the user name last entered and the
// mechanism id last chosen, so the next prompt starts from them. Any thread.
class LoginMemory {
public:
    static std::string userName();
    static std::string mechanism();
    static void remember(const std::string& userName, const std::string& mechanism);
    // For tests: as at process start.
    static void forget();
};
