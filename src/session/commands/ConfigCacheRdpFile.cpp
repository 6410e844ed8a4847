#include "session/config/ConfigCache.h"

#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/text/StringUtilities.h"
#include "base/text/SystemErrorText.h"
#include "platform/files/NewPrivateFile.h"
#include "platform/files/SecureWipe.h"
#include "platform/system/SystemError.h"
#include "session/commands/ProtectPassword.h"
#include "session/commands/RdpFileReference.h"
#include "session/config/RdpSSOInfo.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

constexpr const char* kRdpTemplate[] = {
    "screen mode id:i:2",
    "desktopwidth:i:1440",
    "desktopheight:i:900",
    "session bpp:i:32",
    "winposstr:s:0,3,0,0,800,600",
    "compression:i:1",
    "keyboardhook:i:2",
    "displayconnectionbar:i:1",
    "username:s:[$RDP_SSO_USER]",
    "disable wallpaper:i:1",
    "disable full window drag:i:1",
    "allow desktop composition:i:0",
    "allow font smoothing:i:0",
    "disable menu anims:i:1",
    "disable themes:i:0",
    "disable cursor setting:i:0",
    "bitmapcachepersistenable:i:1",
    "full address:s:[$RDP_SSO_HOST]",
    "audiomode:i:0",
    "redirectprinters:i:1",
    "redirectcomports:i:0",
    "redirectsmartcards:i:1",
    "redirectclipboard:i:1",
    "redirectposdevices:i:0",
    "autoreconnection enabled:i:1",
    "authentication level:i:0",
    "prompt for credentials:i:0",
    "negotiate security layer:i:1",
    "remoteapplicationmode:i:0",
    "alternate shell:s:",
    "shell working directory:s:",
    "gatewayhostname:s:",
    "gatewayusagemethod:i:4",
    "gatewaycredentialssource:i:4",
    "gatewayprofileusagemethod:i:0",
    "promptcredentialonce:i:1",
    "password 51:b:[$RDP_SSO_PWD]",
};
static_assert(sizeof kRdpTemplate / sizeof kRdpTemplate[0] == 37);

// The password, terminator included, in UTF-16 units; a longer one is taken as empty.
constexpr size_t kPasswordUnits = 260;

// The file's place; "" (logged) when the private temporary folder cannot be used.
std::string rdpFilePath() {
    try {
        return expandEnvironmentVariables(kRdpFileReference);
    } catch (const std::runtime_error& error) {
        LOG_WARNING("No private temporary folder for the remote-desktop file: %s", error.what());
        return "";
    }
}

// The protected password in lower-case hexadecimal, "" when it cannot be protected.
std::string protectedPasswordText(const std::string& password) {
    char16_t wide[kPasswordUnits] = {};
    if (!ansiToWide(password.c_str(), wide, static_cast<int>(sizeof wide)))
        platform::secureWipe(wide, sizeof wide);
    uint8_t sealed[kProtectedPasswordCapacity];
    size_t length = 0;
    std::string text;
    if (protectPassword(wide, std::char_traits<char16_t>::length(wide) + 1, sealed, &length) &&
        length <= sizeof sealed)
        bytesToHexString(text, sealed, static_cast<int>(length));
    platform::secureWipe(wide, sizeof wide);
    platform::secureWipe(sealed, sizeof sealed);
    return text;
}

// Which write made the file now at the path (0: none there of ours), and how many were made.
std::atomic<uint64_t> currentRdpFile{0};
std::atomic<uint64_t> rdpFileWrites{0};

} // namespace

bool ConfigCache::writeRdpFile(const RdpSSOInfo& rdp) {
    std::string text;
    for (const char* line : kRdpTemplate) {
        text += line;
        text += "\r\n";
    }
    replaceAll("[$RDP_SSO_USER]", text, rdp.domain + "\\" + rdp.username);
    std::string password = protectedPasswordText(rdp.password);
    replaceAll("[$RDP_SSO_PWD]", text, password);
    platform::secureWipe(password);
    if (!rdp.host.empty())
        replaceAll("[$RDP_SSO_HOST]", text, rdp.host + ":" + std::to_string(rdp.port));
    platform::secureWipe(rdpFileText);
    rdpFileText = std::move(text);

    const std::string path = rdpFilePath();
    if (!path.empty()) {
        // Claimed before the old file goes, so that a configuration unloading meanwhile leaves
        // the new one alone.
        rdpFileWrite = ++rdpFileWrites;
        currentRdpFile = rdpFileWrite;
        std::error_code ignored;
        // A symbolic link at the path is removed itself, never what it points to.
        std::filesystem::remove(path, ignored);
        if (platform::writeNewPrivateFile(path, rdpFileText))
            return true;
        LOG_WARNING("Could not write the remote-desktop file %s: %s", path.c_str(),
                    systemErrorText(platform::lastError()).c_str());
    }
    // No command may be pointed at a file that is not there.
    platform::secureWipe(rdpFileText);
    rdpFileText.clear();
    return false;
}

void ConfigCache::rewriteMstscCommand(std::string& command) const {
    if (command.find("mstsc") != std::string::npos && !rdpFileText.empty())
        command = std::string("mstsc \"") + kRdpFileReference + "\"";
}

void ConfigCache::deleteRdpFile() {
    uint64_t mine = rdpFileWrite;
    if (mine == 0 || !currentRdpFile.compare_exchange_strong(mine, 0))
        return;
    rdpFileWrite = 0;
    const std::string path = rdpFilePath();
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove(path, ignored);
}
