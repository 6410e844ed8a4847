/*
 * Maps a configuration's network drives and cancels drives by name, in this process or, when it
 * runs elevated, through a child started as the desktop user. Mapping turns entries into requests,
 * writes them into a block of records, then executes the records here or hands a copy to the
 * child; either way reportMappedDrive logs each result and collects the names of mapped drives.
 * Cancelling needs a block only in the elevated case. Requests, records and results are matched by
 * index alone, so their order must not change on the way.
 */
#include "app/api/DesktopApplication.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/text/SystemErrorText.h"
#include "platform/files/SecureWipe.h"
#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlockBuffer.h"
#include "session/drives/MapDriveHandoff.h"
#include "session/hub/ProxyClient.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kGlobalNet = 2;    // RESOURCE_GLOBALNET
constexpr uint32_t kDiskResource = 1; // RESOURCETYPE_DISK
constexpr uint32_t kShareDisplay = 3; // RESOURCEDISPLAYTYPE_SHARE
constexpr uint32_t kConnectableContainerAttached = 0x13;

// The entry as it is mapped: a single sign-on record's share and drive letter replace its own.
struct DriveRequest {
    // The parameter hides the member of the same name: this->entry is the copy that changes, the
    // caller's entry stays as it was. Domain CORP and user ann give the user CORP\ann; without a
    // single sign-on record user stays empty.
    explicit DriveRequest(const MapDriveEntry& entry) : entry(entry) {
        if (const SSOInfo* sso = entry.ssoRecord) {
            this->entry.share = sso->share;
            this->entry.mountPoint = sso->driveLetter;
            this->entry.useCachedCredentials = false;
            user = sso->domain + u"\\" + sso->username;
        }
    }
    ~DriveRequest() { platform::secureWipe(user.data(), user.size() * sizeof(char16_t)); }

    // The field that the record cannot hold (longer than 259 characters), null when all fit.
    const char* tooLong() const {
        const SSOInfo* sso = entry.ssoRecord;
        // The user name is measured as joined, so a domain of 200 characters and a name of 100
        // make 301 and are refused although each would fit alone. The first field over the limit
        // is the one named.
        const std::pair<const char*, size_t> fields[] = {
            {"share", entry.share.size()},
            {"mount point", entry.mountPoint.size()},
            {"user name", user.size()},
            {"password", sso != nullptr ? sso->password.size() : 0},
            {"domain", sso != nullptr ? sso->domain.size() : 0},
        };
        for (const auto& [name, length] : fields)
            if (length > drive_text::kLongestText)
                return name;
        return nullptr;
    }

    // Writes the request into slot.
    void fill(CMapDriveExecute& slot) const {
        platform::NetResource resource;
        resource.scope = kGlobalNet;
        resource.type = kDiskResource;
        resource.displayType = kShareDisplay;
        resource.usage = kConnectableContainerAttached;
        resource.remoteName = entry.share.c_str();
        // An empty mount point asks for no particular drive letter; the name in use is later read
        // from accessName.
        resource.localName = entry.mountPoint.empty() ? nullptr : entry.mountPoint.c_str();
        // This assignment replaces the whole record, so it has to come before the flags, user,
        // password and resource are set.
        slot = CMapDriveExecute(entry);
        if (entry.ssoRecord != nullptr) {
            // Without the interactive flag Windows does not ask for a login itself: a refused
            // password comes back as a result code, on which reportMappedDrive can act.
            slot.flags = CMapDriveExecute::kConnectRedirect;
            LOG_DEBUG("Mapping Drive using SSO credentials");
        } else {
            // No flag makes a mapping persistent: it ends with the configuration.
            slot.flags = CMapDriveExecute::kConnectRedirect | CMapDriveExecute::kConnectInteractive |
                         (entry.useCachedCredentials ? 0 : CMapDriveExecute::kConnectPrompt);
        }
        // For Windows a null user or password means the current user's defaults, which an empty
        // string would not.
        slot.setUser(entry.ssoRecord != nullptr ? user.c_str() : nullptr);
        slot.setPassword(entry.ssoRecord != nullptr ? entry.ssoRecord->password.c_str() : nullptr);
        slot.setNetResource(resource);
    }

    MapDriveEntry entry;
    std::u16string user;
};

std::string utf8(const std::u16string& text) {
    return wideToUtf8String(text.c_str());
}

} // namespace

// Returns true on every path: a drive that fails shows only in the log and by its absence from
// mapped.
bool ProxyClient::configMappedDrives(const std::list<MapDriveEntry>& drives,
                                     std::list<std::u16string>& mapped, ServerEntry* server) {
    std::vector<std::unique_ptr<DriveRequest>> requests;
    for (const MapDriveEntry& entry : drives) {
        auto request = std::make_unique<DriveRequest>(entry);
        if (const char* field = request->tooLong())
            LOG_ERROR("[Map Drive] Drive [%s] is not mapped: its %s is longer than %zu characters",
                      utf8(request->entry.share).c_str(), field, drive_text::kLongestText);
        else
            requests.push_back(std::move(request));
    }
    const WindowHandle mainWindow = services.app->getMainWindowHandle();
    MapDriveBlockBuffer local(static_cast<uint32_t>(requests.size()), sizeof(CMapDriveExecute),
                              static_cast<uint32_t>(mainWindow));
    if (requests.empty() || local.size() == 0)
        return true;
    CMapDriveExecute* records = local.block().records<CMapDriveExecute>();
    for (size_t i = 0; i < requests.size(); ++i)
        requests[i]->fill(records[i]);

    if (!services.app->runningElevated()) {
        for (size_t i = 0; i < requests.size(); ++i) {
            records[i].execute(mainWindow, services.drives.calls);
            reportMappedDrive(records[i], false, mapped, server);
        }
        return true;
    }
    MapDriveHandoff handoff(MapDriveHandoff::kMapping, services.drives, services.app->windows(),
                            services.drives.mapWaitMs);
    // run has copied the bytes already; assigning each record again goes through
    // CMapDriveExecute's own assignment at its place in the shared view.
    const bool answered = handoff.run(local.bytes(), local.size(), [&](MapDriveBlock& copy) {
        CMapDriveExecute* shared = copy.records<CMapDriveExecute>();
        for (size_t i = 0; i < requests.size(); ++i)
            shared[i] = records[i];
    });
    if (!answered)
        return true;
    // Only the results come from the child; what was asked stays as this side wrote it.
    const CMapDriveExecute* results = handoff.answers().records<CMapDriveExecute>();
    for (size_t i = 0; i < requests.size(); ++i) {
        records[i].takeResults(results[i]);
        reportMappedDrive(records[i], true, mapped, server);
    }
    return true;
}

void ProxyClient::reportMappedDrive(const CMapDriveExecute& record, bool elevated,
                                    std::list<std::u16string>& mapped, ServerEntry* server) {
    const char* mode = elevated ? "[Elevated mode]" : "[Non-Elevated mode]";
    const std::u16string remote = drive_text::read(record.remoteName);
    if (record.result == 0) {
        const std::u16string access = drive_text::read(record.accessName);
        // With an access name of Z: the list gets Z:, and without one the share's name, so each
        // mapped drive leaves an entry.
        mapped.push_back(access.empty() ? remote : access);
        LOG_INFO("%s Successfully mapped drive [%s] to [%s]", mode, utf8(access).c_str(),
                 utf8(remote).c_str());
        return;
    }
    if (elevated)
        LOG_ERROR("[Elevated mode] Could not map drive [%s], Details: %s. Map result: %u",
                  utf8(remote).c_str(), systemErrorText(record.result).c_str(), record.result);
    else
        LOG_ERROR("[Non-Elevated mode] Could not map drive [%s], %s (%d)", utf8(remote).c_str(),
                  systemErrorText(record.result).c_str(), static_cast<int>(record.result));
    const bool badCredentials = record.result == CMapDriveExecute::kInvalidPassword ||
                                record.result == CMapDriveExecute::kLogonFailure;
    // Only a refused login on a record that carried single sign-on credentials leads to the
    // question; several such drives each ask again.
    if (badCredentials && record.ssoPresent != 0)
        offerToClearFileshareSSO(record, mode, server);
}

void ProxyClient::cancelMappedDrives(const std::list<std::u16string>& names) {
    if (names.empty())
        return;
    if (!services.app->runningElevated()) {
        // The last argument forces the cancel even when files on the drive are open. No record is
        // filled here, so the length limit does not apply.
        for (const std::u16string& name : names)
            services.drives.calls.cancelConnection(name.c_str(), 0, true);
        return;
    }
    // These pointers refer to strings in names, which must stay unchanged until the results have
    // been logged.
    std::vector<const std::u16string*> accepted;
    for (const std::u16string& name : names) {
        if (name.size() > drive_text::kLongestText)
            LOG_ERROR("[Unmap Drive] Drive [%s] is not unmapped: its name is longer than %zu characters",
                      utf8(name).c_str(), drive_text::kLongestText);
        else
            accepted.push_back(&name);
    }
    MapDriveBlockBuffer local(static_cast<uint32_t>(accepted.size()), sizeof(CUnmapDriveExecute), 0);
    if (accepted.empty() || local.size() == 0)
        return;
    CUnmapDriveExecute* records = local.block().records<CUnmapDriveExecute>();
    for (size_t i = 0; i < accepted.size(); ++i)
        records[i] = CUnmapDriveExecute(*accepted[i]);
    MapDriveHandoff handoff(MapDriveHandoff::kUnmapping, services.drives, services.app->windows(),
                            services.drives.unmapWaitMs);
    if (!handoff.run(local.bytes(), local.size(), nullptr))
        return;
    const CUnmapDriveExecute* results = handoff.answers().records<CUnmapDriveExecute>();
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Read once from the shared view, so that the value tested is also the value logged.
        const uint32_t result = results[i].result;
        if (result != 0)
            LOG_ERROR("Could not unmap drive [%s], Details: %s. Unmap result: %u", utf8(*accepted[i]).c_str(),
                      systemErrorText(result).c_str(), result);
    }
}
