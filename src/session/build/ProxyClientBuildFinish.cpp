/*
 * Completes a load once its tunnels stand. finishBuild maps drives, writes the ports really used
 * into the commands, reports changed ports and counts the configuration as a user of its server;
 * runStartupCommands then launches the commands. A duplicate load skips the first and goes
 * straight to the second. listLock is taken only for short updates, not while drives are mapped or
 * commands run.
 */
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "session/SessionErrors.h"
#include "session/build/ConfigBuild.h"
#include "session/commands/CommandConfirmation.h"
#include "session/commands/PortPlaceholders.h"

#include <string>

namespace {

constexpr unsigned kMappingDrivesText = 48045;
constexpr unsigned kProcessingCommandsText = 48046;
constexpr unsigned kLaunchingCommandsText = 48047;

} // namespace

void ProxyClient::finishBuild(ConfigBuild& build) {
    ConfigCache& config = *build.config;
    if (!build.load.mapDrives.empty()) {
        LOG_INFO("Mapping drives");
        showBuildProgress(build, 55, kMappingDrivesText);
        // Filled without the lock, since mapping may take long; only the finished list is moved in
        // under it.
        std::list<std::u16string> mapped;
        if (configMappedDrives(build.load.mapDrives, mapped, build.server.get())) {
            ScopedLock guard(&listLock);
            config.mappedDrives = std::move(mapped);
        }
    }

    showBuildProgress(build, 58, kProcessingCommandsText);
    {
        ScopedLock guard(&listLock);
        RdpSSOInfo* rdp =
            (build.load.ssoFlags & ConfigCache::kSsoRemoteDesktop) != 0 ? &build.load.rdp : nullptr;
        // Has to follow buildTunnels, which fills portChanges with the ports that differ from the
        // configured ones.
        replacePortPlaceholders(config.startupCommands, true, build.portChanges, rdp);
        replacePortPlaceholders(config.shutdownCommands, false, build.portChanges, rdp);
        // Copied after the replacement, so the commands run from a private list with real ports
        // and need no lock.
        build.commands = config.startupCommands;
    }

    for (const PortChange& change : build.portChanges) {
        Ezo alert(session::kListenPortChanged, "resource", change.resourceName);
        alert.addDetail("configured_port", std::to_string(change.configuredPort));
        alert.addDetail("used_port", std::to_string(change.usedPort));
        onAlert(alert);
    }

    {
        std::lock_guard<std::mutex> guard(entriesLock);
        // Counted only now that the build has succeeded; abandonBuild removes an entry this build
        // made only while its count is zero.
        ++build.server->users;
    }
    build.handle = config.handle;
}

void ProxyClient::runStartupCommands(ConfigBuild& build) {
    if (build.commands.empty())
        return;
    // For a duplicate this is the copy just read, while the commands come from the loaded one; the
    // flags and host used below are those of the new copy.
    ConfigCache& config = *build.config;
    LOG_INFO("Running startup commands");
    showBuildProgress(build, 60, kLaunchingCommandsText);
    const bool remoteDesktop = (build.load.ssoFlags & ConfigCache::kSsoRemoteDesktop) != 0;
    for (CommandEntry& command : build.commands) {
        if (remoteDesktop) {
            config.writeRdpFile(build.load.rdp);
            // The rewrite changes the text in build.commands only; the configuration's own startup
            // commands stay as they were.
            if (containsNoCase(command.text, "mstsc"))
                config.rewriteMstscCommand(command.text);
        }
        if (config.confirmStartupCommands)
            config.commandFlags |= ConfigCache::kConfirmEachCommand;
        executeCommand(command.text.c_str(), command.runAsAdmin,
                       config.commandFlags | commandConfirmation(config.host));
    }
}
