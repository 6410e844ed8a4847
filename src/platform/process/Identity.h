#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// Who the program runs as, in the terms its Windows design asks about. The administrator is root
// (effective uid 0). Elevation and integrity are emulated from the uids:
//  - root is elevated at high integrity (0x3000); a root process started for a user by pkexec or
//    sudo (PKEXEC_UID or SUDO_UID set) has the elevation type full (2), root itself default (1);
//  - any other user is not elevated, at medium integrity (0x2000), with the type default: there is
//    no split administrator token here, so nothing relaunches a desktop program as root. Limited (3)
//    is only ever set through the override, for tests of what the program does with it.

enum class ElevationType : int { Default = 1, Full = 2, Limited = 3 };

constexpr uint32_t kMediumIntegrity = 0x2000;
constexpr uint32_t kHighIntegrity = 0x3000;

struct ProcessToken {
    uint32_t uid = 0; // effective uid
    bool elevated = false;
    ElevationType elevationType = ElevationType::Default;
    uint32_t integrity = kMediumIntegrity;
};

struct UserAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
};

bool isAdministrator();

// The token of a process: the calling one (currentProcessId) or any other, read from
// /proc/<pid>/status. False with errno ESRCH when pid names no process.
bool processToken(int pid, ProcessToken& out);

// The user whose desktop session the program serves: PKEXEC_UID, else SUDO_UID, else the real uid
// when that is not root. None when root runs by itself.
std::optional<uint32_t> desktopUserId();

// The account of a uid from the user database; false with errno (ENOENT when there is none).
bool lookupUser(uint32_t uid, UserAccount& out);

// For a set-group-id program (the installed ambrel): the files it creates give its group nothing.
// The group has no members, but every user's copy of the program runs in it, so a group bit on one
// user's state would open it to the others' copies. Its environment (AMBREL_ROOT among it) is trusted
// as an ordinary program's: the group owns no file that it could redirect. A no-op otherwise.
void keepSetGroupIdGroupOutOfFiles();

// The umask the program started with when keepSetGroupIdGroupOutOfFiles widened it, for the
// programs it starts: they create files as the user would. None when it was left as it was.
std::optional<mode_t> userFileMask();

// For a child of a set-group-id program, before it runs anything that is not ours: the group is
// given up (real, effective and saved), so the child is the user's alone. Async-signal-safe; true
// when it was given up or never held.
bool dropSetGroupIdGroup();

// The kernel started this program set-id (its secure mode, AT_SECURE): then nothing in the user's
// environment may name code for it to load or a program for it to run.
bool isSetIdRun();

// Test hooks: each field that is set replaces what the system says about the calling process.
struct IdentityOverride {
    std::optional<bool> administrator;
    std::optional<ProcessToken> token;
    // Set: the desktop user is this (an empty inner value: there is none).
    std::optional<std::optional<uint32_t>> desktopUser;
};
void setIdentityOverride(const IdentityOverride& identity);
void clearIdentityOverride();

} // namespace platform
