#pragma once

#include "app/api/WindowMessage.h"
#include "app/startup/Link.h"

#include <list>
#include <string>
#include <vector>

// What the start-up and shut-down of the application ask of the hidden main dialog. Every call
// comes on the GUI thread.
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
    // Loads the links in order, away from the GUI thread: a failure goes to the alert routing, a
    // web page a load names is opened, and when quitWhenNoneLoads and none loaded the loop ends.
    virtual void loadLinks(std::vector<Link> links, std::string exceptAddresses, bool quitWhenNoneLoads) = 0;
    // The distinct "host[:port]" texts of the loaded configurations.
    virtual void getAccessPoints(std::list<std::string>& out) = 0;
    // Shut-down, in closing mode (no dialog waits for the user): stops the loader listener,
    // unloads every configuration and deletes the session controller, each within its bound,
    // then the window and the tray icon go.
    virtual void destroyWindow() = 0;
};
