#pragma once

#include "app/api/WindowMessage.h"

#include <cstdint>
#include <string>

class SyncSettings;
class DesktopDialogs;
class Ezo;
class NotificationIcon;
class WindowMessages;

// The desktop application object as the session controller uses it: its start-up values, its
// main window, its alert handling and the services it owns. Every call may come from any thread.
// The application object `Ambrel` implements it; the interfaces of this room carry the names of
// their roles, the application's classes those of their own.
class DesktopApplication {
public:
    virtual ~DesktopApplication() = default;

    // The hidden main dialog; 0 when there is none.
    virtual WindowHandle getMainWindowHandle() = 0;
    // Shows an error: 666 is ignored, some codes become a balloon or a warning, the rest the
    // alert dialog.
    virtual void onAlert(const Ezo& error) = 0;
    // No link of the command line loaded, and the program stays for a link another copy handed
    // over: the terminal hears the failure as at an end, once.
    virtual void tellStayingForHandedOverLinks() = 0;
    // A link another copy handed over loaded after that: the terminal hears which.
    virtual void tellGoingOnWith(const std::string& host, uint16_t port, const std::string& conf) = 0;
    // The main window has begun to close (its single-instance handle is released).
    virtual bool isClosing() = 0;

    // The logged-on user may write the system drivers folder or is an administrator.
    virtual bool adminLogonUser() = 0;
    // The process runs with administrator rights.
    virtual bool runningElevated() = 0;
    // "-dumpconfig" was given: every loaded configuration text is logged.
    virtual bool dumpConfig() = 0;
    // The MD5 digest of the program's own executable, computed once at start-up.
    virtual const uint8_t* executableDigest() = 0;
    // The version values of the program; empty when absent.
    virtual std::string productName() = 0;
    virtual std::string fileVersion() = 0;

    virtual WindowMessages& windows() = 0;
    virtual NotificationIcon& tray() = 0;
    virtual DesktopDialogs& dialogs() = 0;
    virtual SyncSettings& settings() = 0;
};
