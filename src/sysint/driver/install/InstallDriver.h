#pragma once

#include <cstdint>
#include <string>

// Installing, starting and removing the redirector driver and its service "zoclient".
class InstallDriver {
public:
    static constexpr uint16_t kImageXp = 101;
    static constexpr uint16_t kImageVista = 102;
    static constexpr uint16_t kImageWin8 = 103;

    virtual ~InstallDriver() = default;

    // Writes the driver image when the installed file differs. updated: an existing file with other
    // contents was replaced. 0 on success, else an Ezo code (5030048, 5030049, 5030050, 5030102).
    virtual int try_copy_driver(uint16_t image, bool& updated) = 0;
    // Creates and starts the service; throws Ezo (5030040: already installed).
    virtual void install_driver(bool startAtBoot) = 0;
    // 0 when the service was started or runs, else 5030060, 5030061 or 5030062.
    virtual int start_driver() = 0;
    // Queries the service and asks it to stop when it runs and stopIfRunning is set: 0 when its
    // state could be read, -1 (no service manager), -2 (no such service), -3 (query failed).
    virtual int IsServiceRunning(int stopIfRunning) = 0;
    virtual void migrate_driver_version() = 0;
    virtual void remove_driver(const std::string& serviceName, const std::string& fileName) = 0;
};
