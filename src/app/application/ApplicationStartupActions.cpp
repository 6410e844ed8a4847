/*
 * Carries out the jobs a start of the program can ask for besides its normal session: telling the
 * user something, finishing an update, and managing the driver or the service's recorded
 * addresses. Windows are opened on the window system, while terminal output goes to stdout for
 * answers and to stderr for complaints. Administrator rights are asked of the application at each
 * call and passed to the helper made for that job. Failures surface in different ways: the driver
 * install throws, while the two clearing jobs return false.
 */
#include "app/application/ApplicationStartupActions.h"

#include "app/api/DesktopApplication.h"
#include "app/application/AmbrelVersion.h"
#include "app/application/ProgramServices.h"
#include "app/dialogs/DlgAlert.h"
#include "app/dialogs/DlgUsage.h"
#include "app/update/DesktopUpdatePrompts.h"
#include "base/log/Logger.h"
#include "platform/system/EscapedText.h"
#include "platform/ui/Backend.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WindowSystem.h"
#include "sysint/QuillonInstance.h"
#include "sysint/crashdump/MiniDumper.h"
#include "sysint/driver/SystemDriverController.h"
#include "sysint/driver/install/DriverImage.h"
#include "sysint/driver/install/SystemInstallDriver.h"
#include "sysint/update/ClientUpdate.h"

#include <cstdio>
#include <string>
#include <string_view>

void ApplicationStartupActions::showAlert(const std::string& text) {
    DlgAlert(system, text, 0, false).DoModal();
}

// Without a display the window would be answered unseen: the text goes where the user typed.
void ApplicationStartupActions::showUsage() {
    // The name is wrapped in a string_view so that the text is compared, not the pointer.
    if (std::string_view(system.backend().name()) != "headless") {
        DlgUsage(system, 0).DoModal();
        return;
    }
    // The window's text stays as it is; a terminal also learns the options only a terminal answers.
    std::string text = DlgUsage::usageText() + "-help, --help, -h - Show this usage.\r\n"
                                               "--version - Show the version.\r\n";
    // The usage text is written for a window with \r\n line ends; "a\r\nb" becomes "a\nb" for the
    // terminal.
    std::erase(text, '\r');
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void ApplicationStartupActions::showVersion() {
    std::printf("%s %s\n", ambrel_version::kProductName, ambrel_version::fileVersion().c_str());
    std::fflush(stdout);
}

// A web page or a script may have made the argument: it can neither colour the terminal nor forge
// a line.
void ApplicationStartupActions::tellIgnored(const std::string& argument) {
    std::fprintf(stderr, "ambrel: ignoring \"%s\": it is neither an option nor a link\n",
                 platform::escaped(argument).c_str());
}

void ApplicationStartupActions::tellRefused(const std::string& why) {
    std::fprintf(stderr, "ambrel: %s\n", why.c_str());
}

int ApplicationStartupActions::messageBox(const std::string& text, const std::string& caption,
                                          uint32_t flags) {
    return platform::ui::messageBox(system, 0, text, caption, flags);
}

// The prompts object is passed by pointer, so it is declared first and lives until PostUpgrade has
// returned.
void ApplicationStartupActions::postUpgrade(const std::string& oldProgram) {
    DesktopUpdatePrompts prompts(system);
    UpdateOptions options;
    options.prompts = &prompts;
    options.admin = app.adminLogonUser();
    ClientUpdate(options).PostUpgrade(oldProgram.c_str());
}

void ApplicationStartupActions::postUpgradeCopy(const std::string& target, const std::string& newProgram,
                                                const std::string& signatureFile) {
    // Run by the service: its rights, and nobody to ask.
    ClientUpdate(UpdateOptions{}).PostUpgradeCopy(target.c_str(), newProgram.c_str(), signatureFile.c_str());
}

// The driver file is put in place before the driver is installed. A nonzero copy result is thrown
// as an Ezo with that code, so a result of 5 leaves as Ezo(5) and install_driver is never reached.
// The caller has to catch it.
void ApplicationStartupActions::installDriver(bool startAtBoot) {
    SystemInstallDriver installer(programservices::driverInstaller(app.adminLogonUser(), driverFolder));
    bool updated = false;
    if (const int result = installer.try_copy_driver(driverImageOfThisSystem(), updated); result != 0)
        throw Ezo(static_cast<uint32_t>(result));
    installer.install_driver(startAtBoot);
}

void ApplicationStartupActions::uninstallDriver() {
    SystemInstallDriver installer(programservices::driverInstaller(app.adminLogonUser(), driverFolder));
    installer.remove_driver(SystemInstallDriver::kService, SystemInstallDriver::kFile);
}

// True only when the device opened and was made inactive. A device that does not open gives false
// without a log line here; an Ezo thrown on the way is logged and also becomes false, so it does
// not reach the caller.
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

// Asks first whether the service can be used, where 0 means it can. Any other value is the error
// code, raised as an alert through the application, and no release is tried. A release that fails
// is only logged; both cases return false.
bool ApplicationStartupActions::clearIp() {
    QuillonInstance service(programservices::serviceLink(app.adminLogonUser()));
    if (const uint32_t why = service.unavailable(); why != 0) {
        app.onAlert(Ezo(why));
        return false;
    }
    // Every address and suffix the service recorded for this client; 0: the service's own bound.
    if (service.releaseall(0))
        return true;
    LOG_ERROR("Could not release the recorded addresses and DNS suffixes");
    return false;
}

void ApplicationStartupActions::enableFullDump() {
    MiniDumper::enableFullDump();
}

void ApplicationStartupActions::onAlert(const Ezo& error) {
    app.onAlert(error);
}
