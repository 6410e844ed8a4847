/*
 * Picks the driver image by Windows version, newest first, because Windows 8 also passes the Vista
 * test.
 */
#include "sysint/driver/DriverImage.h"

#include "base/system/WindowsVersion.h"
#include "sysint/driver/InstallDriver.h"

uint16_t driverImageOfThisSystem() {
    if (IsWin8OrLater())
        return InstallDriver::kImageWin8;
    if (IsVistaOrLater())
        return InstallDriver::kImageVista;
    return InstallDriver::kImageXp;
}
