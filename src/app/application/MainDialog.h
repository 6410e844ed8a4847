#pragma once

#include "app/api/WindowMessage.h"
#include "app/startup/Link.h"

#include <list>
#include <string>

// What the start-up and shut-down of the application ask of the hidden main dialog (`AmbrelDlg`).
// Every call but shutDownSession comes on the GUI thread.
class MainDialog {
public:
    // The second pass's flags the dialog is made with.
    struct Options {
        bool dontListen = false;
        bool launcher = false;
        bool autostart = true;
        bool vpnMode = false;
        bool externalBorrow = false;
    };

    virtual ~MainDialog() = default;

    // Creates the hidden window, the tray icon and the session controller; false when it failed.
    virtual bool create() = 0;
    virtual WindowHandle windowHandle() = 0;
    // The loader listener, the launcher-mode callback and the favorites marked for start-up.
    virtual void startupActions() = 0;
    virtual void autoConnect() = 0;
    // Loads a link of the command line: the handle, or -1 when the application closed meanwhile.
    // openTarget receives a document to open; an Ezo leaves on failure.
    virtual uint32_t loadLink(const Link& link, std::string& openTarget, std::string& errorText,
                              const std::string& exceptAddresses) = 0;
    // The distinct "host[:port]" texts of the loaded configurations.
    virtual void getAccessPoints(std::list<std::string>& out) = 0;
    // Shut-down, in closing mode (no dialog waits for the user): first the windows and the tray
    // icon go, then, on a thread of the application's own that it waits for within a bound,
    // shutDownSession stops the loader listener, unloads every configuration and deletes the
    // session controller.
    virtual void destroyWindow() = 0;
    virtual void shutDownSession() = 0;
};
