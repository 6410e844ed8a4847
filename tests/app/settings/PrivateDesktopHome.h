#pragma once

// A fresh AMBREL_ROOT with a private HOME and XDG folders inside it for the life of the object, so
// that desktop entries and mimeapps.list of a test touch nothing of the machine's user.
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"

#include <filesystem>
#include <string>

class PrivateDesktopHome {
public:
    PrivateDesktopHome()
        : home(root.path() + "/home"), homeVariable("HOME", home.c_str()),
          config("XDG_CONFIG_HOME", (home + "/.config").c_str()),
          data("XDG_DATA_HOME", (home + "/.local/share").c_str()), desktop("XDG_CURRENT_DESKTOP", nullptr),
          session("DESKTOP_SESSION", nullptr) {
        std::filesystem::create_directories(home);
    }

    std::string autostartEntry() const { return home + "/.config/autostart/ambrel.desktop"; }
    std::string protocolEntry() const { return home + "/.local/share/applications/ambrel-qrtp.desktop"; }
    std::string mimeApps() const { return home + "/.config/mimeapps.list"; }

    ScopedAmbrelRoot root;
    const std::string home;

private:
    ScopedVariable homeVariable;
    ScopedVariable config;
    ScopedVariable data;
    ScopedVariable desktop;
    ScopedVariable session;
};
