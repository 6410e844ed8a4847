#pragma once

#include <string>

// The names the login prompts offer when the Access Point gives none. Linux stand-in for the
// network provider's logon user name and the workstation's LAN group.
class LogonIdentity {
public:
    // The desktop user's login name (the real user's when no desktop user is known); empty when the
    // user database has no entry.
    static std::string userName();
    // Always empty here: there is no LAN group.
    static std::string lanGroup();
};
