#pragma once

#include "app/settings/sync/SettingsReply.h"

// Reads a sync server's ClientSettings reply without applying anything. Values arrive as UTF-8 and
// are taken into the ANSI code page.
class SettingsDocumentReader {
public:
    // True with the reply read. Throws Ezo 5030128 for a text that does not parse, 5030117 for
    // another root, 5043003 and 5043002 for the server's error codes 4 and 5. False (logged) for
    // another positive error code, a missing errorCode or isNeedUpdate, or not exactly one settings
    // container.
    static bool read(const char* xml, SettingsReply& out);
};
