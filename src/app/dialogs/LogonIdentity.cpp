/*
 * Looks up the user's account name and the system's domain name, giving an empty string when
 * either cannot be determined.
 */
#include "app/dialogs/LogonIdentity.h"

#include "platform/process/Identity.h"

#include <unistd.h>

std::string LogonIdentity::userName() {
    const uint32_t uid = platform::desktopUserId().value_or(static_cast<uint32_t>(getuid()));
    platform::UserAccount account;
    if (!platform::lookupUser(uid, account))
        return std::string();
    return account.name;
}

std::string LogonIdentity::lanGroup() {
    char name[256] = {};
    // Passing one byte less than the size keeps the last zero in place, so the name is always
    // terminated.
    if (getdomainname(name, sizeof name - 1) != 0)
        return std::string();
    const std::string group(name);
    // The kernel's text for "not set".
    return group == "(none)" ? std::string() : group;
}
