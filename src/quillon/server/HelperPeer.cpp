#include "quillon/server/HelperPeer.h"

#include "base/log/Logger.h"
#include "platform/net/SocketPeer.h"
#include "platform/process/Identity.h"
#include "quillon/util/ConnectionQuota.h"
#include "quillon/util/LogRateLimit.h"
#include "quillon/util/QuillonSettings.h"

#include <grp.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

std::atomic<HelperPeerScan> scanHook{nullptr};
// Every connection of a refused peer would otherwise write a line.
LogRateLimit refusalLog(10, 60000);

// why: the program seen, or that the user is not in the group.
void logRefusal(uint32_t uid, const std::string& why) {
    refusalLog.warn("CLIENT: REFUSED PEER (UID " + std::to_string(uid) + ", " + why + ")");
}

// The program's path as /proc shows a running one: with every link resolved.
std::string canonicalProgram() {
    char* resolved = realpath(quillon_settings().clientProgram.c_str(), nullptr);
    if (resolved == nullptr)
        return "";
    std::string path(resolved);
    std::free(resolved);
    return path;
}

bool groupId(const char* name, gid_t* out) {
    std::vector<char> text(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name, &entry, text.data(), text.size(), &found) != 0 || found == nullptr)
        return false;
    *out = found->gr_gid;
    return true;
}

} // namespace

bool helper_peer_in_group(uint32_t uid, const char* group) {
    platform::UserAccount account;
    gid_t wanted = 0;
    if (!platform::lookupUser(uid, account) || !groupId(group, &wanted))
        return false;
    if (account.gid == wanted)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(count));
    for (const gid_t member : groups) {
        if (member == wanted)
            return true;
    }
    return false;
}

bool helper_peer_uid(int socket, uint32_t* uid) {
    platform::SocketPeer peer;
    if (!platform::loopbackPeerSocket(socket, peer))
        return false;
    *uid = peer.uid;
    return true;
}

void helper_peer_set_scan(HelperPeerScan scan) {
    scanHook.store(scan);
}

bool helper_peer_allowed(int socket, uint32_t* uid) {
    uint32_t ignored = 0;
    uint32_t& peerUid = uid != nullptr ? *uid : ignored;
    peerUid = ConnectionQuota::kUnknownUid;
    const QuillonSettings& settings = quillon_settings();
    platform::SocketPeer peer;
    const bool known = platform::loopbackPeerSocket(socket, peer);
    if (known)
        peerUid = peer.uid;
    if (!settings.checkPeers)
        return true;
    if (!known) {
        refusalLog.warn("CLIENT: COULD NOT IDENTIFY PEER");
        return false;
    }
    if (!helper_peer_in_group(peer.uid, settings.clientGroup.c_str())) {
        logRefusal(peer.uid, "NOT IN GROUP " + settings.clientGroup);
        return false;
    }
    // Only a member gets this far: reading every process's descriptors costs far more than the
    // checks above, and a refused user could otherwise make the loop do it at will.
    const HelperPeerScan hook = scanHook.load();
    if (!(hook != nullptr ? hook : platform::loopbackPeer)(socket, peer)) {
        refusalLog.warn("CLIENT: COULD NOT IDENTIFY PEER");
        return false;
    }
    const std::string program = canonicalProgram();
    // Every process holding the peer's socket must be the client program: one that was handed the
    // socket speaks for it as much as the one that made it.
    bool served = !program.empty() && !peer.processIds.empty();
    std::string seen;
    for (const std::string& executable : peer.executables) {
        if (executable != program) {
            served = false;
            seen = executable;
        }
    }
    if (!served)
        logRefusal(peer.uid, "PROGRAM \"" + seen + "\"");
    return served;
}
