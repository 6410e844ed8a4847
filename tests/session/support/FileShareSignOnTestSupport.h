#pragma once

// A configuration with file-share sign-on records, its first resource and a shareDrive entry, for the
// tests of the file-share prompt.
#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/MapDriveEntry.h"
#include "session/config/SSOInfo.h"

#include <memory>
#include <string>

namespace signontest {

SSOInfo record(const std::u16string& share, uint32_t flags, const std::u16string& name = u"CORP");

// host and port name the Access Point; the first resource gives the prompt's title and server.
void prepare(ConfigCache& config, const std::string& host, uint16_t port);

MapDriveEntry shareDrive(const std::u16string& share, const std::u16string& mountPoint = u"W:");

} // namespace signontest
