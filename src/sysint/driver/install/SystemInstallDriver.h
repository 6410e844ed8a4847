#pragma once

#include "base/ezo/Ezo.h"
#include "sysint/QuillonInstance.h"
#include "sysint/driver/install/InstallDriver.h"

#include <cstdint>
#include <string>

namespace platform {
class Services;
}

// The driver installer of this machine. The kernel service "zoclient" is a record of our service
// manager (platform::Services) whose image is the drivers folder's "zoclient.sys"; the images of the
// resources 101, 102 and 103 are the file "zoclientd" of the resource folder (on this platform all
// three are the same daemon: the filtering engine's build runs only in simulation). Which Windows
// version the installer acts for comes from platform::currentOsInfo(). Without root rights the image
// goes through the service Quillon, which also starts a stopped driver whose image is up to date.
class SystemInstallDriver : public InstallDriver {
public:
    static constexpr const char* kService = "zoclient";
    static constexpr const char* kFile = "zoclient.sys";
    static constexpr const char* kImageFile = "zoclientd";
    static constexpr uint32_t kVersion = 460;
    static constexpr uint32_t kMigratedVersion = 451;
    static constexpr uint32_t kOldVersion = 450;
    static constexpr uint32_t kUsersAccess = 0x20010; // READ_CONTROL | SERVICE_START
    static constexpr const char* kUsersSid = "S-1-5-32-545";
    static constexpr const char* kAmbrelKey = "Software\\Tarnhollow\\Ambrel";
    static constexpr const char* kInstalledKey = "Software\\Tarnhollow\\driver_installed";

    struct Options {
        bool isAdmin = false; // the application's administrator flag
        // Where the images are; the running program's folder when empty.
        std::string resourceFolder;
        QuillonInstanceFactory quillon; // the service's link; quillonInstanceFactory({}) when empty
        uint32_t quillonTimeoutMs = 5000;
    };

    explicit SystemInstallDriver(const Options& options);

    int try_copy_driver(uint16_t image, bool& updated) override;
    void install_driver(bool startAtBoot) override;
    int start_driver() override;
    int IsServiceRunning(int stopIfRunning) override;
    void migrate_driver_version() override;
    void remove_driver(const std::string& serviceName, const std::string& fileName) override;

    // A 32-bit process on 64-bit Windows: never on this platform.
    static int IsWow64() { return 0; }
    // The installed driver file ("" when the drivers folder cannot be had).
    static std::string installedPath(const std::string& fileName = kFile);
    // The staging copy that Quillon installs: in the calling user's private temporary folder.
    static std::string stagingPath();

    void remove_driver_device(const std::string& service);
    void remove_driver_tag(const std::string& service);
    void stop_service(const std::string& service, int timeoutMs);
    void set_driver_group_order();
    void set_driver_system_start();
    void set_driver_service_dacl();

private:
    // Opening the service manager: with full access only as root (0, else 5).
    static uint32_t openManager(bool fullAccess);
    // An Ezo with "service", "function" and "WinError" (the system's text of the error).
    static Ezo serviceError(uint32_t code, const std::string& service, const char* function, uint32_t error);
    // The image of the resource, "" when there is none.
    std::string readImage(uint16_t image) const;
    int writeDirectly(const std::string& target, const std::string& bytes);
    int installThroughService(const std::string& bytes, bool update, bool& updated);
    int startThroughService();

    Options options;
};
