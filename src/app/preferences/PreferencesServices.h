#pragma once

#include <functional>
#include <list>
#include <string>

class Ezo;

// What an update check of the Check button reports.
struct UpdateCheckOutcome {
    // 1 when something was installed, upgraded or started.
    int result = 0;
    int exitForUpdate = 0;
    int clientUpToDate = 0;
    int serviceUpToDate = 0;
};

// What the preferences window reaches outside the settings store: the main dialog's session and
// the application. Empty members do nothing (a check or a synchronisation then fails).
struct PreferencesServices {
    // The "host[:port]" texts of the loaded configurations' Access Points.
    std::function<void(std::list<std::string>&)> accessPoints;
    // Runs work away from the GUI thread (it may wait on the network), then done on the GUI thread;
    // done is dropped when the program ends first. Empty: both run at once on the caller.
    std::function<void(std::function<void()> work, std::function<void()> done)> runAway;
    // A manual synchronisation with "host[:port]" (443 without a port); away from the GUI thread.
    std::function<bool(const std::string& server, Ezo* error, std::string* errorText)> synchronize;
    // The update check of the program and, when checkService, of the service; away from the GUI
    // thread. Its own questions and messages are its business.
    std::function<UpdateCheckOutcome(bool checkService)> checkForUpdates;
    // The application's alert routing.
    std::function<void(const Ezo&)> onAlert;
    // The automatic synchronisation the main dialog runs once all pages are saved.
    std::function<void()> autoSync;
    // Ends the program for its update.
    std::function<void()> exitForUpdate;
    // The program runs with administrator rights (the service is then not checked).
    bool admin = false;
    // The program the start-at-login entry and the link handler start; "" is the running one.
    std::string programPath;
};
