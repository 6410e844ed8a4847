/*
 * Answers who a process runs as and which user it serves, from uids, /proc and the environment,
 * and manages the group rights of a set-group-id run. isAdministrator, processToken and
 * desktopUserId consult the test override before they ask the system. processToken passes the
 * effective uid and any sign of pkexec or sudo to tokenFor, which derives the other fields.
 * keepSetGroupIdGroupOutOfFiles stores the old umask that userFileMask later reads without a lock,
 * so it has to run before other threads exist.
 */
#include "platform/process/Identity.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::mutex identityOverrideMutex;
IdentityOverride identityOverride;
// Set once, before any thread starts, by keepSetGroupIdGroupOutOfFiles.
std::optional<mode_t> startingMask;

IdentityOverride currentOverride() {
    // Returns a copy, so callers work on one consistent set of fields and do not hold the lock
    // during system calls.
    std::lock_guard<std::mutex> guard(identityOverrideMutex);
    return identityOverride;
}

std::optional<uint32_t> parseUid(std::string_view text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be a decimal number that fits 32 bits: "1000" is accepted, while "",
    // "-1", "1000x" and "4294967296" give no value.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> uidFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? parseUid(value) : std::nullopt;
}

// The user a root process was elevated for, from an environment block of NUL-separated entries.
bool elevatedForUser(const std::string& environment) {
    std::istringstream entries(environment);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        for (const char* name : {"PKEXEC_UID=", "SUDO_UID="}) {
            // The names include the equals sign, so a longer variable name with the same start
            // does not match. A value that is not a uid is passed over and the search goes on.
            if (entry.rfind(name, 0) == 0 && parseUid(std::string_view(entry).substr(strlen(name))))
                return true;
        }
    }
    return false;
}

// Linux has no split administrator token: a member of sudo or wheel runs with a plain token, so
// every user but root reports the default type, and nothing relaunches a desktop program as root.
ProcessToken tokenFor(uint32_t euid, bool elevatedByUser) {
    ProcessToken token;
    token.uid = euid;
    token.elevated = euid == 0;
    token.integrity = token.elevated ? kHighIntegrity : kMediumIntegrity;
    // Uid 0 with a sign of elevation gives Full and without one Default; uid 1000 gives Default
    // either way.
    token.elevationType = token.elevated && elevatedByUser ? ElevationType::Full : ElevationType::Default;
    return token;
}

std::vector<uint32_t> numbersOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint32_t> numbers;
    uint32_t value = 0;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

} // namespace

bool isAdministrator() {
    const IdentityOverride identity = currentOverride();
    if (identity.administrator)
        return *identity.administrator;
    return geteuid() == 0;
}

bool processToken(int pid, ProcessToken& out) {
    // The token override speaks for the calling process only; other pids are read from /proc even
    // while it is set.
    if (pid == getpid()) {
        const IdentityOverride identity = currentOverride();
        if (identity.token) {
            out = *identity.token;
            return true;
        }
    }
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder + "/status");
    if (!status) {
        errno = ESRCH;
        return false;
    }
    std::optional<uint32_t> euid;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            const std::vector<uint32_t> uids = numbersOf(line.substr(4)); // real, effective, saved, fs
            // The second number is the effective uid: "1000 0 0 0", a set-uid root program started
            // by user 1000, counts as root.
            if (uids.size() >= 2)
                euid = uids[1];
        }
    }
    if (!euid) {
        errno = ESRCH;
        return false;
    }
    bool byUser = false;
    // Only root's elevation type depends on who started it, so for other users the environment is
    // not read.
    if (*euid == 0) {
        if (pid == getpid()) {
            byUser = uidFromEnvironment("PKEXEC_UID") || uidFromEnvironment("SUDO_UID");
        } else {
            // Another process's environment is readable only to its owner and root; unreadable
            // means nobody elevated it for a user as far as we can tell.
            std::ifstream environ(folder + "/environ", std::ios::binary);
            // A file that could not be opened yields an empty string here, and so false.
            byUser = elevatedForUser(
                std::string((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>()));
        }
    }
    out = tokenFor(*euid, byUser);
    return true;
}

std::optional<uint32_t> desktopUserId() {
    const IdentityOverride identity = currentOverride();
    // The outer optional says whether the override applies, the inner one is the answer, so a test
    // can also state that there is no desktop user.
    if (identity.desktopUser)
        return *identity.desktopUser;
    // The variables come before the real uid, because under pkexec or sudo the real uid is root's
    // and no longer shows who asked.
    if (auto uid = uidFromEnvironment("PKEXEC_UID"))
        return uid;
    if (auto uid = uidFromEnvironment("SUDO_UID"))
        return uid;
    if (getuid() != 0)
        return getuid();
    return std::nullopt;
}

bool lookupUser(uint32_t uid, UserAccount& out) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the buffer was too small for the entry's strings, so it doubles from 4096 to
    // 8192 and so on until they fit.
    while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr) {
        // No entry together with error 0 means the lookup worked but the uid is unknown.
        errno = error != 0 ? error : ENOENT;
        return false;
    }
    // The entry's strings point into the local buffer, so they must be copied out before
    // returning. A missing home or shell becomes an empty string.
    out.uid = found->pw_uid;
    out.gid = found->pw_gid;
    out.name = found->pw_name;
    out.home = found->pw_dir != nullptr ? found->pw_dir : "";
    out.shell = found->pw_shell != nullptr ? found->pw_shell : "";
    return true;
}

void setIdentityOverride(const IdentityOverride& identity) {
    std::lock_guard<std::mutex> guard(identityOverrideMutex);
    identityOverride = identity;
}

void clearIdentityOverride() {
    setIdentityOverride(IdentityOverride{});
}

void keepSetGroupIdGroupOutOfFiles() {
    if (getegid() == getgid())
        return;
    // umask can be read only by setting it, so for a moment the process masks nothing; a file
    // created by another thread just then would get its full mode. A starting mask of 022 becomes
    // 072, and 022 is what is remembered.
    const mode_t mask = umask(0);
    umask(mask | S_IRWXG);
    startingMask = mask;
}

std::optional<mode_t> userFileMask() {
    return startingMask;
}

bool dropSetGroupIdGroup() {
    gid_t real = 0;
    gid_t effective = 0;
    gid_t saved = 0;
    if (getresgid(&real, &effective, &saved) != 0)
        return false;
    // The saved id must match as well, or the process could switch back to the group later.
    // Setting all three to the real id needs no privilege.
    return (effective == real && saved == real) || setresgid(real, real, real) == 0;
}

bool isSetIdRun() {
    return getauxval(AT_SECURE) != 0;
}

} // namespace platform
