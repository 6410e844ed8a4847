#include "app/dialogs/login/LogonIdentity.h"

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
    // A Linux desktop belongs to no workstation LAN group; the domain field starts empty.
    return std::string();
}
