#include "app/application/ApplicationStartupActions.h"

#include "app/api/DesktopApplication.h"
#include "app/dialogs/DlgAlert.h"
#include "app/dialogs/DlgUsage.h"
#include "app/update/DesktopUpdatePrompts.h"
#include "base/log/Logger.h"
#include "platform/ui/MessageBox.h"
#include "sysint/QuillonInstance.h"
#include "sysint/crashdump/MiniDumper.h"
#include "sysint/driver/SystemDriverController.h"
#include "sysint/update/ClientUpdate.h"
#include "sysint/update/UpdateHelper.h"

void ApplicationStartupActions::showAlert(const std::string& text) {
    DlgAlert(system, text, 0, false).DoModal();
}

void ApplicationStartupActions::showUsage() {
    DlgUsage(system, 0).DoModal();
}

int ApplicationStartupActions::messageBox(const std::string& text, const std::string& caption,
                                          uint32_t flags) {
    return platform::ui::messageBox(system, 0, text, caption, flags);
}

void ApplicationStartupActions::postUpgrade(const std::string& oldProgram) {
    DesktopUpdatePrompts prompts(system);
    UpdateOptions options;
    options.prompts = &prompts;
    options.admin = app.adminLogonUser();
    ClientUpdate(options).PostUpgrade(oldProgram.c_str());
}

void ApplicationStartupActions::postUpgradeCopy(const std::string& target) {
    // Run by the service: its rights, and nobody to ask.
    ClientUpdate(UpdateOptions{}).PostUpgradeCopy(target.c_str());
}

bool ApplicationStartupActions::clearDriver() {
    try {
        SystemDriverController controller;
        if (!controller.openDevice())
            return false;
        controller.forceInactivate();
        return true;
    } catch (const Ezo& error) {
        std::string text;
        LOG_ERROR("%s", formatEzoText(text, error).c_str());
        return false;
    }
}

void ApplicationStartupActions::clearIp() {
    QuillonInstance::Options options;
    options.local = UpdateHelper::HasAdminRights() != 0;
    QuillonInstance service(options);
    // Every address and suffix the service recorded for this client; 0: the service's own bound.
    if (!service.releaseall(0))
        LOG_ERROR("Could not release the recorded addresses and DNS suffixes");
}

void ApplicationStartupActions::enableFullDump() {
    MiniDumper::enableFullDump();
}

void ApplicationStartupActions::onAlert(const Ezo& error) {
    app.onAlert(error);
}
