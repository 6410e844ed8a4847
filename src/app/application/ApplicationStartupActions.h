#pragma once

#include "app/startup/StartupActions.h"

class DesktopApplication;
namespace platform::ui {
class WindowSystem;
}

// What the command line's one-shot options and the start-up steps do in the running program:
// the real dialogs, the service link, the program update and clearing the driver; for installing
// and removing the driver, the notice "Not supported in this version".
class ApplicationStartupActions : public StartupActions {
public:
    static constexpr const char* kNotSupported = "Not supported in this version";

    ApplicationStartupActions(platform::ui::WindowSystem& system, DesktopApplication& app)
        : system(system), app(app) {}

    void showAlert(const std::string& text) override;
    void showUsage() override;
    int messageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    void postUpgrade(const std::string& oldProgram) override;
    void postUpgradeCopy(const std::string& target) override;
    void installDriver(bool) override { showAlert(kNotSupported); }
    // Opens the driver's control device and forces it inactive; false when it cannot be opened.
    bool clearDriver() override;
    void uninstallDriver() override { showAlert(kNotSupported); }
    void clearIp() override;
    void enableFullDump() override;
    void onAlert(const Ezo& error) override;

private:
    platform::ui::WindowSystem& system;
    DesktopApplication& app;
};
