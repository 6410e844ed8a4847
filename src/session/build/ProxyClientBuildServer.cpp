/*
 * Finds the server entry for the build's host and port, or makes one with a running helper, and
 * notes in the build what abandonBuild must undo.
 */
#include "app/api/DesktopApplication.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/build/ConfigBuild.h"
#include "session/build/TunnelListeners.h"

// Loads do not overlap, so nothing else adds an entry between the lookup and the append.
void ProxyClient::buildServerEntry(ConfigBuild& build, bool fromUserInterface) {
    build.server = findServerEntry(build.host.c_str(), build.port);
    if (!build.server) {
        auto entry = std::make_shared<ServerEntry>();
        entry->host = build.host;
        entry->port = build.port;
        entry->helper =
            new QRTPTunnelHelper(build.host.c_str(), build.port, services.app->executableDigest());
        // The helper is fully set up and started before the entry is listed, so whoever finds it
        // there finds it ready.
        attachTunnelListeners(*entry->helper, *this, tunnel_listeners::kAllButAccept);
        entry->helper->setAppFilterRegistry(build.config->appFilterRegistry);
        entry->helper->start();
        {
            std::lock_guard<std::mutex> guard(entriesLock);
            serverEntries.push_back(entry);
        }
        build.server = entry;
        build.serverMade = true;
    }
    // A load from outside the user interface cancels a log-off set for the unload; logOffCleared
    // lets a failed build restore it.
    if (!fromUserInterface)
        build.logOffCleared = build.server->clear(ServerEntry::kLogOffOnUnload);
}
