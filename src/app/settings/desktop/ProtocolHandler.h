#pragma once

#include <string>

// The qrtp:// handler: a per-user desktop entry, $XDG_DATA_HOME/applications/ambrel-qrtp.desktop,
// made the user's default for x-scheme-handler/qrtp with xdg-mime (started with an argument vector,
// never through a shell).
class ProtocolHandler {
public:
    static constexpr const char* kEntryName = "ambrel-qrtp.desktop";
    static constexpr const char* kMimeType = "x-scheme-handler/qrtp";

    // "" when the user's data folder is unknown.
    static std::string entryPath();
    // xdg-mime names our entry as the default handler.
    static bool isRegistered();
    // Writes the entry (the program receives the link as one argument) and makes it the default.
    // When that fails the entry is taken away again. False on failure.
    static bool registerHandler(const std::string& program);
    // Deletes the entry and our association in mimeapps.list; a missing one counts as removed.
    // 0, or the errno of the failure.
    static int unregisterHandler();
};
