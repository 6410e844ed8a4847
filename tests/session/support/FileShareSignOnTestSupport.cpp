/*
 * Builds the configuration pieces a file-share sign-on test starts from: a sign-on record, a
 * configuration with an Access Point address and one resource, and a drive entry.
 */
#include "session/support/FileShareSignOnTestSupport.h"

#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"
#include <memory>
#include <string>

namespace signontest {

// name fills both the domain and the record's name, so the two are equal until a test changes one;
// the password is not set here.
SSOInfo record(const std::u16string& share, uint32_t flags, const std::u16string& name) {
    SSOInfo info;
    info.share = share;
    info.username = u"preset";
    info.domain = name;
    info.name = name;
    info.flags = flags;
    return info;
}

void prepare(ConfigCache& config, const std::string& host, uint16_t port) {
    config.host = host;
    config.port = port;
    auto first = std::make_unique<HostRecordDynamic>();
    first->resourceName = "Intranet";
    first->ipText = "10.1.0.0-10.1.255.255";
    config.resources.push_back(std::move(first));
}

MapDriveEntry shareDrive(const std::u16string& share, const std::u16string& mountPoint) {
    MapDriveEntry entry;
    entry.share = share;
    entry.mountPoint = mountPoint;
    return entry;
}

} // namespace signontest
