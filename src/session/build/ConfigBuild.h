#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/AddressRange.h"
#include "session/build/ConfigBuildListener.h"
#include "session/build/PortChange.h"
#include "session/config/ClientConfigurationReader.h"
#include "session/config/CommandEntry.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"
#include "session/hub/ProxyClient.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

// What one initConfig call builds and has done so far, kept so that a failure can be undone
// exactly. Lives on the loading thread for the call only.
struct ProxyClient::ConfigBuild {
    ConfigBuild() = default;
    ConfigBuild(const ConfigBuild&) = delete;
    ConfigBuild& operator=(const ConfigBuild&) = delete;
    ~ConfigBuild();

    std::string host;
    uint16_t port = 0;
    LoadProgressView* progress = nullptr;

    CountedPtr<ConfigCache> config;
    ConfigLoadRecords load;
    // Reading stops before the policy until the duplicate check has passed.
    std::unique_ptr<ConfigBuildListener> listener;
    std::unique_ptr<ClientConfigurationReader> reader;
    std::vector<AddressRange> exceptions; // host order
    std::list<PortChange> portChanges;
    // The startup commands that step 25 runs, and the handle the call returns (another
    // configuration's for a duplicate load).
    std::list<CommandEntry> commands;
    uint32_t handle = 0;

    std::shared_ptr<ServerEntry> server;
    bool serverMade = false;        // the entry was made by this build
    bool logOffCleared = false;     // this build cleared its kLogOffOnUnload
    uint32_t serverFlagsSet = 0;    // ServerEntry flags this build set that were clear before
    bool forwardingCounted = false; // counted in forwardingUsers
    bool listed = false;            // in the configuration list
    bool dnsProxyChanged = false;   // the DNS proxy was made or given lookups or forwarding
    std::string suffixAdded;        // what was given to the resolver's search list
};
