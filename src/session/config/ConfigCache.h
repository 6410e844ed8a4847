#pragma once

#include "base/objects/CountedPtr.h"
#include "base/objects/Reference.h"
#include "qrtp/filters/FirewallRule.h"
#include "session/config/CommandEntry.h"
#include "session/config/HostRecord.h"
#include "session/config/LocalLookup.h"
#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class AppFilterRegistry;
class HostRecordDynamic;
class HostRecordStatic;
class QRTPTunnel;
class QRTPTunnelReversed;
class XmlNode;
struct RdpSSOInfo;

// One loaded configuration (one per load, not a cache): what the ClientConfiguration document
// said and what the build made of it, under a handle that loader replies, unloading and driver
// rules use. Built on the loading thread; fields that other threads read later are changed only
// under the ProxyClient mutex.
class ConfigCache {
public:
    // commandFlags bits.
    static constexpr uint32_t kMapsDrives = 1;
    static constexpr uint32_t kOpenBlankFirst = 2; // the Java runtime is missing
    static constexpr uint32_t kConfirmEachCommand = 0x8000;
    // SsoFlags bits of parseSSO.
    static constexpr uint32_t kSsoFileShare = 1;
    static constexpr uint32_t kSsoRemoteDesktop = 2;

    // Takes the next handle of the process: the first is 1 and none is used twice, also when the
    // load that took it fails.
    ConfigCache();
    virtual ~ConfigCache();
    ConfigCache(const ConfigCache&) = delete;
    ConfigCache& operator=(const ConfigCache&) = delete;

    using ResourceList = std::list<std::unique_ptr<HostRecord>>;

    // The most Resource elements one configuration may hold. A static resource runs a tunnel of its
    // own: a thread (8 MB of address space for its stack), up to three descriptors and 100-200 KB
    // resident (bench/TunnelCostBench). Beyond this a build would run out of descriptors or memory
    // half-way, so a larger configuration is refused whole, before anything is built.
    static constexpr size_t MAX_RESOURCES = 512;

    // Each Resource element by its type attribute; records are appended as they are built, so a
    // failure keeps the ones before it in out. Dynamic resources are passed over with skipDynamic.
    // More than MAX_RESOURCES elements: Ezo 5030190 and nothing is read. A resource id longer than
    // a connect request can name: Ezo 5030191.
    static void parseResources(const std::vector<XmlNode*>& elements, ResourceList& out, bool skipDynamic);
    static std::unique_ptr<HostRecordStatic> parseStatic(const XmlNode& element);
    static std::unique_ptr<HostRecordDynamic> parseDynamic(const XmlNode& element);
    // The single sign-on data of every Resource element, dynamic ones included.
    static void parseSSO(const std::vector<XmlNode*>& elements, uint32_t& ssoFlags,
                         std::vector<SSOInfo>& ssoInfos, RdpSSOInfo& rdp);

    bool hasDynamicResource() const;

    // The remote-desktop file of the process (rewritten for each startup command of a
    // configuration with remote-desktop sign-on). False, logged and with no text kept, when the
    // file could not be written (no usable private temporary folder, for one).
    bool writeRdpFile(const RdpSSOInfo& rdp);
    // A command that runs the remote-desktop client becomes one that opens the file written last.
    void rewriteMstscCommand(std::string& command) const;
    // Removes the file when the one at the path is still this configuration's: the file is shared
    // by all configurations, and another one may have written it since.
    void deleteRdpFile();
    void deleteResources() { resources.clear(); }

    const uint32_t handle;
    std::string host;
    uint16_t port = 0;
    std::string name;
    std::string displayName;
    std::string fallback;
    bool outlookPatch = false;
    bool acquireIp = false;
    bool confirmStartupCommands = true;
    std::list<CommandEntry> startupCommands;
    uint32_t commandFlags = 0;
    std::list<CommandEntry> shutdownCommands;
    std::vector<SSOInfo> ssoInfos;          // MapDriveEntry records point into it: filled once, before them
    std::list<std::u16string> mappedDrives; // what the drive step mapped: cancelled at unload
    std::list<LocalLookup> localLookups;
    bool dnsForwarding = false;
    std::string dnsSuffix;
    bool winsForwarding = false;
    bool restrictUserPreferences = false;
    ResourceList resources;
    std::list<Reference<QRTPTunnel>> tunnels;
    Reference<QRTPTunnelReversed> reverseTunnel;
    CountedPtr<AppFilterRegistry> appFilterRegistry;
    std::list<CountedPtr<FirewallRule>> outgoingRules;
    std::list<CountedPtr<FirewallRule>> incomingRules;
    std::string rdpFileText;

private:
    uint64_t rdpFileWrite = 0; // the process's count of the write that made our file; 0 none
};
