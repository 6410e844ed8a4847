/*
 * Turns the platform's operating system record into a readable description and answers two version
 * tests. Each public function fetches the record anew, so nothing is kept between calls.
 * getWindowsVersionText first turns away systems the describing code cannot handle, then describe
 * builds the text from left to right: product name by version number, edition, service pack, build
 * number and, from major version 6 on, the word size. The helpers append to one shared string, so
 * the blanks and commas each leaves at the end matter to the next.
 */
#include "base/system/WindowsVersion.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Gives null rather than a placeholder for an unlisted value, which describeVersion6 takes as a
// sign to drop the blank it left for the edition.
const char* editionName(uint32_t productInfoType) {
    switch (productInfoType) {
    case 1:
        return "Ultimate Edition";
    case 2:
        return "Home Basic Edition";
    case 3:
        return "Home Premium Edition";
    case 4:
    case 10:
        return "Enterprise Edition";
    case 6:
        return "Business Edition";
    case 7:
        return "Standard Edition";
    case 8:
        return "Datacenter Edition";
    case 9:
        return "Small Business Server";
    case 11:
        return "Starter Edition";
    case 12:
        return "Datacenter Edition (core installation)";
    case 13:
        return "Standard Edition (core installation)";
    case 14:
        return "Enterprise Edition (core installation)";
    case 15:
        return "Enterprise Edition for Itanium-based Systems";
    case 17:
        return "Web Server Edition";
    case 18:
        return "Cluster Server Edition";
    case 25:
        return "Small Business Server Premium Edition";
    default:
        return nullptr;
    }
}

std::string unknownVersion(uint32_t major, uint32_t minor) {
    return "Unknown Windows (version " + std::to_string(major) + "." + std::to_string(minor) + ") ";
}

// Handles major version 6 only. Minor 1 on a workstation with product type 1 gives "Windows 7 "
// and then "Ultimate Edition"; minor 3 falls to the default and gives "Unknown Windows (version
// 6.3) " before the edition.
void describeVersion6(const platform::OsInfo& os, std::string& text) {
    const platform::OsVersionInfo& v = os.version;
    const bool workstation = v.productType == platform::kProductWorkstation;
    switch (v.minorVersion) {
    case 0:
        text += workstation ? "Windows Vista " : "Windows Server 2008 ";
        break;
    case 1:
        text += workstation ? "Windows 7 " : "Windows Server 2008 R2 ";
        break;
    case 2:
        text += workstation ? "Windows 8 " : "Unknown Windows Server ";
        break;
    default:
        text += unknownVersion(6, v.minorVersion);
        break;
    }
    // Every branch above ends its text with one blank. Without an edition pop_back removes it,
    // since describe puts its own blank before whatever follows; a new branch must keep that
    // ending.
    if (const char* edition = editionName(os.productInfoType))
        text += edition;
    else
        text.pop_back();
}

// Handles version 5.2, which a workstation and several servers share, so product type, suite bits
// and processor must tell them apart.
void describeServer2003(const platform::OsInfo& os, std::string& text) {
    const platform::OsVersionInfo& v = os.version;
    const bool workstation = v.productType == platform::kProductWorkstation;
    const uint16_t suite = v.suiteMask;
    // The order decides: the R2 mark wins over everything else. The storage suite is compared for
    // equality, not as a bit, so a mask with a further bit set goes on to the later cases.
    if (os.serverR2)
        text += "Windows Server 2003 R2, ";
    else if (suite == platform::kSuiteStorageServer)
        text += "Windows Storage Server 2003, ";
    else if (workstation && os.processorArchitecture == platform::kProcessorAmd64)
        text += "Windows XP Professional x64 Edition";
    else
        text += "Windows Server 2003, ";
    // The edition names below are for servers only.
    if (workstation)
        return;
    // In each processor's group the datacenter bit is tested before the enterprise bit, so a mask
    // holding both is named Datacenter.
    if (os.processorArchitecture == platform::kProcessorAmd64) {
        if (suite & platform::kSuiteDatacenter)
            text += "Datacenter x64 Edition";
        else if (suite & platform::kSuiteEnterprise)
            text += "Enterprise x64 Edition";
        else
            text += "Standard x64 Edition";
    } else if (os.processorArchitecture == platform::kProcessorIa64) {
        if (suite & platform::kSuiteDatacenter)
            text += "Datacenter Edition for Itanium-based Systems";
        else if (suite & platform::kSuiteEnterprise)
            text += "Enterprise Edition for Itanium-based Systems";
    } else if (suite & platform::kSuiteComputeServer) {
        text += "Compute Cluster Edition";
    } else if (suite & platform::kSuiteDatacenter) {
        text += "Datacenter Edition";
    } else if (suite & platform::kSuiteEnterprise) {
        text += "Enterprise Edition";
    } else if (suite & platform::kSuiteBlade) {
        text += "Web Edition";
    } else {
        text += "Standard Edition";
    }
}

// Expects a major version of at least 5, which getWindowsVersionText checks before calling.
std::string describe(const platform::OsInfo& os) {
    const platform::OsVersionInfo& v = os.version;
    std::string text = "Microsoft ";
    if (v.majorVersion > 6) {
        text += unknownVersion(v.majorVersion, v.minorVersion);
    } else if (v.majorVersion == 6) {
        describeVersion6(os, text);
    } else if (v.minorVersion == 2) {
        // Only major version 5 is left here, so the minor version alone picks the product.
        describeServer2003(os, text);
    } else if (v.minorVersion == 1) {
        text += "Windows XP ";
        text += (v.suiteMask & platform::kSuitePersonal) ? "Home Edition" : "Professional";
    } else if (v.minorVersion == 0) {
        text += "Windows 2000 ";
        if (v.productType == platform::kProductWorkstation)
            text += "Professional";
        else if (v.suiteMask & platform::kSuiteDatacenter)
            text += "Datacenter Server";
        else if (v.suiteMask & platform::kSuiteEnterprise)
            text += "Advanced Server";
        else
            text += "Server";
    }
    // The length is bounded by the array, so a service pack text that fills it without a NUL is
    // not read past its end.
    const size_t servicePackLength = strnlen(v.servicePack, sizeof v.servicePack);
    if (servicePackLength > 0) {
        text += " ";
        text.append(v.servicePack, servicePackLength);
    }
    text += " (build " + std::to_string(static_cast<int>(v.buildNumber)) + ")";
    // Versions 5.x get no word size here; describeServer2003 already names the x64 editions.
    // Processors other than these two add nothing.
    if (v.majorVersion > 5) {
        if (os.processorArchitecture == platform::kProcessorAmd64)
            text += ", 64-bit";
        else if (os.processorArchitecture == platform::kProcessorIntel)
            text += ", 32-bit";
    }
    return text;
}

} // namespace

bool IsVistaOrLater() {
    return platform::currentOsInfo().version.majorVersion > 5;
}

bool IsWin8OrLater() {
    const platform::OsVersionInfo version = platform::currentOsInfo().version;
    return version.majorVersion >= 6 && version.minorVersion >= 2;
}

int getWindowsVersionText(platform::OsVersionInfo* info, char* out, int size) {
    const platform::OsInfo os = platform::currentOsInfo();
    // Filled before the version test, so the caller has the record even when the result is 0.
    if (info != nullptr)
        *info = os.version;
    if (os.version.platformId != platform::kPlatformWin32Nt || os.version.majorVersion < 5)
        return 0;
    // A caller who wants only the record may pass no output buffer and still gets 1.
    if (out == nullptr || size <= 0)
        return 1;
    const std::string text = describe(os);
    // One byte is kept for the NUL: size 10 takes at most 9 characters, size 1 gives "". The
    // subtraction cannot wrap, since size is at least 1 here.
    const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    text.copy(out, length);
    // std::string::copy writes no terminator of its own.
    out[length] = '\0';
    return 1;
}
