#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Stands for OSVERSIONINFOEXA: the Windows version record the program reads about the system.
struct OsVersionInfo {
    uint32_t size = 156;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;
    char servicePack[128] = {};
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0;
    uint8_t productType = 0;
    uint8_t reserved = 0;
};

constexpr uint32_t kPlatformWin32Nt = 2;

constexpr uint8_t kProductWorkstation = 1;
constexpr uint8_t kProductDomainController = 2;
constexpr uint8_t kProductServer = 3;

constexpr uint16_t kSuiteEnterprise = 0x0002;
constexpr uint16_t kSuiteDatacenter = 0x0080;
constexpr uint16_t kSuitePersonal = 0x0200;
constexpr uint16_t kSuiteBlade = 0x0400;
constexpr uint16_t kSuiteStorageServer = 0x2000;
constexpr uint16_t kSuiteComputeServer = 0x4000;

constexpr uint16_t kProcessorIntel = 0;
constexpr uint16_t kProcessorIa64 = 6;
constexpr uint16_t kProcessorAmd64 = 9;
constexpr uint16_t kProcessorArm64 = 12;
constexpr uint16_t kProcessorUnknown = 0xFFFF;

// Everything the program asks about the Windows it runs on: the version record, the product-info
// edition number, the processor architecture and the "Server 2003 R2" system metric.
struct OsInfo {
    OsVersionInfo version;
    uint32_t productInfoType = 0;
    uint16_t processorArchitecture = kProcessorUnknown;
    bool serverR2 = false;
};

// What this system reports: Windows NT 6.2 build 9200, a workstation without service pack and with
// no particular edition (product info 0), on the machine's own processor. 6.2 build 9200 is what
// every current Windows reports to a program that does not declare itself for a later version, so
// the program takes this system for a current one (Windows 8 and later code paths).
OsInfo systemOsInfo();

// The record in force: the test override when one is set, else systemOsInfo().
OsInfo currentOsInfo();

// The system this really is, for people reading a log: the distribution's name from osRelease
// (its PRETTY_NAME, left out when the file is missing), the kernel and the machine, e.g.
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64, x86_64".
std::string realSystemText(const std::string& osRelease = "/etc/os-release");

// Tests describe another Windows with these.
void overrideOsInfo(const OsInfo& info);
void clearOsInfoOverride();

} // namespace platform
