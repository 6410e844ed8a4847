#include "app/application/ApplicationStartupActions.h"

#include "app/api/DesktopApplication.h"
#include "app/dialogs/DlgAlert.h"
#include "app/dialogs/DlgUsage.h"
#include "base/log/Logger.h"
#include "platform/ui/MessageBox.h"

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

bool ApplicationStartupActions::clearDriver() {
    showAlert(kNotSupported);
    return true;
}

void ApplicationStartupActions::enableFullDump() {
    LOG_INFO("Full crash dumps: %s", kNotSupported);
}

void ApplicationStartupActions::onAlert(const Ezo& error) {
    app.onAlert(error);
}
