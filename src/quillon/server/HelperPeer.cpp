#include "quillon/server/HelperPeer.h"

#include "base/Logger.h"
#include "platform/Identity.h"
#include "platform/SocketPeer.h"
#include "quillon/util/QuillonSettings.h"

#include <grp.h>

#include <cstdlib>
#include <vector>

namespace {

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

bool helper_peer_allowed(int socket) {
    const QuillonSettings& settings = quillon_settings();
    if (!settings.checkPeers)
        return true;
    platform::SocketPeer peer;
    if (!platform::loopbackPeer(socket, peer)) {
        LOG_WARNING("CLIENT: COULD NOT IDENTIFY PEER");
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
    if (served && !helper_peer_in_group(peer.uid, settings.clientGroup.c_str())) {
        served = false;
        seen = peer.executables.front();
    }
    if (!served)
        LOG_WARNING("CLIENT: REFUSED PEER (UID %u, PROGRAM \"%s\")", peer.uid, seen.c_str());
    return served;
}
