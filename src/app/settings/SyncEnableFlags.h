#pragma once

// Which parts of the user's settings take part in settings synchronisation; all off by default.
struct SyncEnableFlags {
    bool favorites = false;
    bool histories = false;
    bool general = false;
    bool trustCommands = false;
    bool diagnostic = false;
};
