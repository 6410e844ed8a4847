#pragma once

#include "app/startup/StartupActions.h"

#include <string>
#include <utility>

class DesktopApplication;
namespace platform::ui {
class WindowSystem;
}

// What the command line's one-shot options and the start-up steps do in the running program:
// the real dialogs, the service link, the driver installer and controller, and the program update.
class ApplicationStartupActions : public StartupActions {
public:
    // driverFolder: where the driver image is; beside the program when empty (tests give one).
    ApplicationStartupActions(platform::ui::WindowSystem& system, DesktopApplication& app,
                              std::string driverFolder = std::string())
        : system(system), app(app), driverFolder(std::move(driverFolder)) {}

    void showAlert(const std::string& text) override;
    void showUsage() override;
    void showVersion() override;
    int messageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    void postUpgrade(const std::string& oldProgram) override;
    void postUpgradeCopy(const std::string& target, const std::string& newProgram,
                         const std::string& signatureFile) override;
    void installDriver(bool startAtBoot) override;
    // Opens the driver's control device and forces it inactive; false when it cannot be opened.
    bool clearDriver() override;
    void uninstallDriver() override;
    bool clearIp() override;
    void enableFullDump() override;
    void onAlert(const Ezo& error) override;
    void tellIgnored(const std::string& argument) override;
    void tellRefused(const std::string& why) override;

private:
    platform::ui::WindowSystem& system;
    DesktopApplication& app;
    std::string driverFolder;
};
