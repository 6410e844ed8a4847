#pragma once

#include "app/startup/StartupActions.h"

class DesktopApplication;
namespace platform::ui {
class WindowSystem;
}

// What the command line's one-shot options and the start-up steps do in the running program:
// the real dialogs, the service link and the program update; for the driver services, which come
// with other parts of the system, the notice "Not supported in this version".
class ApplicationStartupActions : public StartupActions {
public:
    static constexpr const char* kNotSupported = "Not supported in this version";

    ApplicationStartupActions(platform::ui::WindowSystem& system, DesktopApplication& app)
        : system(system), app(app) {}

    void showAlert(const std::string& text) override;
    void showUsage() override;
    void showVersion() override;
    int messageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    void postUpgrade(const std::string& oldProgram) override;
    void postUpgradeCopy(const std::string& target) override;
    void installDriver(bool) override { showAlert(kNotSupported); }
    // The notice is the answer: no second "could not clear" follows it.
    bool clearDriver() override;
    void uninstallDriver() override { showAlert(kNotSupported); }
    void clearIp() override;
    void enableFullDump() override;
    void onAlert(const Ezo& error) override;

private:
    platform::ui::WindowSystem& system;
    DesktopApplication& app;
};
