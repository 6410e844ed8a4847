#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/hub/ProxyClient.h"

// Engine threads look entries up while loads and unloads change the list: the list is walked and
// changed only under entriesLock, and a caller keeps the entry it found alive through its share.
std::shared_ptr<ServerEntry> ProxyClient::findServerEntry(const char* host, uint16_t port) {
    if (host == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(entriesLock);
    for (const std::shared_ptr<ServerEntry>& entry : serverEntries)
        if (entry->port == port && entry->host == host)
            return entry;
    return nullptr;
}

void ProxyClient::releaseServerEntry(const ServerEntry& key) {
    std::shared_ptr<ServerEntry> last;
    {
        std::lock_guard<std::mutex> guard(entriesLock);
        for (auto it = serverEntries.begin(); it != serverEntries.end(); ++it) {
            ServerEntry& entry = **it;
            if (entry.port != key.port || entry.host != key.host)
                continue;
            if (entry.users > 1) {
                --entry.users;
                return;
            }
            entry.users = 0;
            last = *it;
            serverEntries.erase(it);
            break;
        }
    }
    // The helper's thread is joined outside the lock: engine threads may be waiting for it.
    if (last && last->helper) {
        last->helper->stop();
        last->helper = nullptr;
    }
}
