#pragma once

#include <cstdint>

// The driver image resource for this Windows version: the filtering engine's build from Windows 8
// on, the TDI build for Vista and 7, the older TDI build before.
uint16_t driverImageOfThisSystem();
