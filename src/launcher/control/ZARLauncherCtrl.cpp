/*
 * Collects the texts of one launch through setters and starts the check program at most once per
 * control. The constructor sets up logging first, because setters log too. The setters keep their
 * values, and runClient hands them to the LauncherRun given by setRun, which first starts the
 * launcher and then launches the program. Values set after runClient are not handed over again,
 * since a second call is refused.
 */
#include "launcher/control/ZARLauncherCtrl.h"

#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileUtilities.h"
#include "base/system/ProcessUtilities.h"
#include "base/system/RegistryUtilities.h"
#include "base/system/WindowsVersion.h"
#include "launcher/LauncherStrings.h"
#include "launcher/control/ClientName.h"
#include "launcher/control/LauncherRun.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr char kLogKey[] = "Software\\Tarnhollow\\ProbexClient";
constexpr unsigned kDefaultLevel = LOG_LEVEL_INFO;
constexpr uint32_t kLargestFileMegabytes = 20;
constexpr uint32_t kDefaultFileMegabytes = 5;
// The launcher's own text for its string 9209: the program's one table holds the session
// controller's wording under that id.
constexpr char kLogFileFailedText[] = "Could not create the log file %s.";

// A value above the highest level is lowered to it: a stored 9 gives 5, while a stored 2 stays 2.
// A failed read gives the default, whatever the read left in the variable.
unsigned storedLevel() {
    DWORD level = kDefaultLevel;
    if (readRegistryDword(platform::HKEY_CURRENT_USER, kLogKey, "LogLevel", &level) != 0)
        return kDefaultLevel;
    return std::min<DWORD>(level, LOG_LEVEL_TRACE);
}

// An empty stored value counts as none, so the default path applies then too. The path is returned
// as stored; initLogging passes it through expandedSettingPath.
std::string storedFile() {
    char stored[260] = {};
    if (readRegistryString(platform::HKEY_CURRENT_USER, kLogKey, "LogFile", stored, sizeof stored) != 0 ||
        stored[0] == '\0')
        return "%TEMP%/probexdebug.txt";
    return stored;
}

} // namespace

// The box is kept by reference, so it must outlive the control. A failed initLogging does not stop
// the construction.
ZARLauncherCtrl::ZARLauncherCtrl(const LauncherMessageBox& box) : box(box) {
    initLogging(box);
}

void ZARLauncherCtrl::setZarType(int type) {
    zarType = type;
    LOG_TRACE("Probex loader zar type: %d", type);
}

void ZARLauncherCtrl::setPort(uint16_t value) {
    port = value;
    LOG_TRACE("Probex loader: set port to: %d", value);
}

void ZARLauncherCtrl::setHost(const std::string& text) {
    host = text;
    LOG_TRACE("Probex loader set host to: %s", text.c_str());
}

void ZARLauncherCtrl::setTarget(const std::string& text) {
    target = text;
    LOG_TRACE("Probex loader target frame: %s", text.c_str());
}

void ZARLauncherCtrl::setPolicy(const std::string& text) {
    policy = text;
    LOG_TRACE("Probex loader: downloaded policy");
}

void ZARLauncherCtrl::setChallenge(const std::string& text) {
    challenge = text;
    // The challenge is the Access Point's secret for this check: its length only.
    LOG_TRACE("Probex loader: set challenge of %zu characters", text.size());
}

// A refused name also clears the one set before, so an earlier name does not stay in force in its
// place.
void ZARLauncherCtrl::setClientName(const std::string& text) {
    // A file name in our folder and a path on the Access Point: anything else is refused.
    clientName = isValidClientName(text) ? text : std::string();
}

// The process check only picks the text that is logged; it does not hold back a launch.
void ZARLauncherCtrl::setUserAgent(const std::string& text) {
    userAgent = text;
    LOG_INFO("Probex loader User Agent: %s", text.c_str());
    char version[260] = {};
    getWindowsVersionText(nullptr, version, sizeof version);
    LOG_INFO("Probex loader client OS: %s", version);
    const unsigned status = isProcessRunning("ProbexWindows.exe") ? launcher::kStringProgramRunning
                                                                  : launcher::kStringProgramNotRunning;
    LOG_INFO("%s", launcher::launcherString(status).c_str());
}

void ZARLauncherCtrl::setResultCallback(ResultCallback callback) {
    resultCallback = std::move(callback);
}

bool ZARLauncherCtrl::runClient() {
    if (started)
        return false;
    // Set before anything can fail and not cleared again, so a failed call, even one without a
    // run, uses up the control's one try.
    started = true;
    protocol = "https";
    if (run == nullptr) {
        LOG_INFO("Probex loader: not initialised, nothing is started");
        return false;
    }
    LauncherRun::Texts texts{host, port, protocol, policy, challenge, userAgent, zarType};
    // Anything below 1 means failure, and the program is then not launched.
    const int listening = run->startLauncher(texts, resultCallback);
    if (listening < 1)
        return false;
    LOG_INFO("Probex loader initialization host: %s:%d protocol: %s challenge of %zu characters zartype: %d "
             "successful",
             host.c_str(), port, protocol.c_str(), challenge.size(), zarType);
    LOG_INFO("Probex loader launching native client");
    return run->launchNativeClient(clientName, host, port, protocol);
}

bool ZARLauncherCtrl::initLogging(const LauncherMessageBox& box) {
    Logger* logger = Logger::getInstance();
    const unsigned level = storedLevel();
    const uint32_t configured = logger->getFileSize();
    // A configured size of 0 to 20 is kept, but a larger one falls back to 5 instead of being cut
    // to 20: 20 stays 20, 21 becomes 5.
    const unsigned megabytes = configured <= kLargestFileMegabytes ? configured : kDefaultFileMegabytes;
    const std::string path = expandedSettingPath(storedFile());
    if (!path.empty() && ensureFileExists(path)) {
        auto file = std::make_unique<LogFile>(path, megabytes, true);
        // A link or another owner's file at the path is refused by the file itself.
        if (file->isOpen()) {
            // release gives up the pointer so that the file is not deleted when this block ends.
            // The level changes only once the file has been added, which leaves the old level in
            // force on every failure.
            logger->addModule("file", file.release());
            logger->setLevel(level);
            return true;
        }
    }
    // Reached with an empty path, a file that could not be made and one that did not open.
    // snprintf cuts a very long path so that the text fits.
    char text[600] = {};
    std::snprintf(text, sizeof text, kLogFileFailedText, path.c_str());
    box.showText(text);
    return false;
}
