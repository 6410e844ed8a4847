#include "app/api/dialogs/LoadProgressView.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/system/WindowsVersion.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/SessionErrors.h"
#include "session/hub/ProxyClient.h"
#include "sysint/driver/install/DriverImage.h"
#include "sysint/driver/install/InstallDriver.h"

namespace {

constexpr unsigned kLoadingDriverText = 48039;
constexpr unsigned kDriverSettingUpTunnelsText = 48038;
constexpr int kDriverProgress = 30;
constexpr uint32_t kServiceAlreadyInstalled = 5030040;
constexpr const char* kFunction = "ProxyClient::setupDriver";

void showProgress(LoadProgressView* progress, unsigned text) {
    if (progress != nullptr)
        progress->setProgress(kDriverProgress, FormatResourceString(text));
}

} // namespace

void ProxyClient::setupDriver(LoadProgressView* progress) {
    if (driverController)
        return;
    // Checked before the installer touches anything: without a controller the driver could never
    // be driven, and the user is told so rather than given a generic failure.
    if (!services.makeDriverController) {
        LOG_ERROR("Dynamic resources need the redirector driver, which is not running");
        throw Ezo(session::kDriverNotRunning);
    }
    // A program wired without an installer has no driver to set up.
    if (services.installer == nullptr)
        throw Ezo(qrtp::kOutOfMemory);
    showProgress(progress, kLoadingDriverText);
    InstallDriver& installer = *services.installer;

    bool updated = false;
    if (const int result = installer.try_copy_driver(driverImageOfThisSystem(), updated); result != 0)
        throw Ezo(static_cast<uint32_t>(result));

    driverController = services.makeDriverController([this](const Ezo& why) { onDriverLost(why); });
    if (!driverController)
        throw Ezo(qrtp::kOutOfMemory);

    if (driverController->openDevice()) {
        // The running driver is the old one until the computer restarts.
        if (updated)
            throw Ezo(session::kDriverRestartNeeded);
    } else if (installer.start_driver() != 0 || !driverController->openDevice()) {
        installOrRepairDriver(installer);
    }

    if (!IsVistaOrLater())
        installer.migrate_driver_version();
    showProgress(progress, kDriverSettingUpTunnelsText);
}

void ProxyClient::installOrRepairDriver(InstallDriver& installer) {
    try {
        installer.install_driver(true);
    } catch (const Ezo& error) {
        LOG_AT(1, "<%s> Need to handle the driver install failure case\n", kFunction);
        LOG_AT(4, "<%s> Uninstall the driver Now\n", kFunction);
        installer.IsServiceRunning(1);
        installer.remove_driver("zoclient", "zoclient.sys");
        if (error.getCode() != kServiceAlreadyInstalled)
            throw Ezo(error);
    }
    if (driverController->openDevice())
        return;
    if (const int result = installer.start_driver(); result != 0)
        throw Ezo(static_cast<uint32_t>(result));
    // A start that reports success while the device stays closed is still a failure, and must not
    // carry code 0, which the loader takes for the application closing.
    if (!driverController->openDevice())
        throw Ezo(session::kDriverNotOpened);
}
