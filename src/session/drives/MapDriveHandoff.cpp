#include "session/drives/MapDriveHandoff.h"

#include "app/api/WindowMessages.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/text/SystemErrorText.h"
#include "platform/process/EndChildProcess.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/system/SystemError.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/MapDriveServices.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kLongestCommandLine = 1023;
constexpr uint32_t kNameTooLong = 206; // ERROR_FILENAME_EXCED_RANGE
constexpr uint32_t kInvalidName = 123; // ERROR_INVALID_NAME
// A child that answered is given this long to end by itself; an ended one gets SIGTERM and this
// long again before SIGKILL.
constexpr int kChildLeaveMs = 5000;
constexpr int kChildTerminateMs = 2000;

// The account the block is made for: the desktop user when we run as root (the child runs as that
// user), else ourselves.
std::optional<uint32_t> blockOwner() {
    return platform::isAdministrator() ? platform::desktopUserId() : std::nullopt;
}

} // namespace

const MapDriveHandoff::Kind MapDriveHandoff::kMapping = {
    "-mapdrive", "[Map Drive]",
    "Running elevated: as root, with every right on this system. Going to launch new instance to map drive",
    "[Elevated mode] [Map Drive] Failed"};
const MapDriveHandoff::Kind MapDriveHandoff::kUnmapping = {
    "-unmapdrive", "[Unmap Drive]",
    "Running elevated: as root, with every right on this system. Going to launch new instance to unmap drive",
    "[Unmap Drive] Failed"};

MapDriveHandoff::MapDriveHandoff(const Kind& kind, const MapDriveServices& services, WindowMessages& windows,
                                 uint32_t waitMs)
    : kind(kind), services(services), windows(windows), waitMs(waitMs) {}

MapDriveHandoff::~MapDriveHandoff() {
    if (child != 0)
        platform::endChildProcess(child, 0, kChildTerminateMs);
}

bool MapDriveHandoff::run(const uint8_t* block, uint32_t size,
                          const std::function<void(MapDriveBlock& copy)>& afterCopy) {
    LOG_INFO("%s", kind.firstLine);
    const bool valid = handOver(block, size, afterCopy);
    if (!valid)
        LOG_ERROR("%s", kind.failedLine);
    return valid;
}

MapDriveBlock& MapDriveHandoff::answers() {
    return *reinterpret_cast<MapDriveBlock*>(memory->view());
}

bool MapDriveHandoff::handOver(const uint8_t* block, uint32_t size,
                               const std::function<void(MapDriveBlock&)>& afterCopy) {
    // Names that another local user could guess would let that user make the block first and
    // read the passwords in it: without random names nothing is handed over.
    const CGuidGen mappingName(services.random);
    const CGuidGen eventName(services.random);
    if (mappingName.empty() || eventName.empty()) {
        LOG_ERROR("%s No random name for the shared memory could be made", kind.prefix);
        return false;
    }
    memory = std::make_unique<CSharedMemory>(eventName.text(), mappingName.text());
    if (size < MapDriveBlock::kHeaderSize || !memory->create(size, blockOwner())) {
        LOG_ERROR("%s Failed to create share memory. Details:%s", kind.prefix,
                  systemErrorText(memory->lastError).c_str());
        return false;
    }
    std::memcpy(memory->view(), block, size);
    if (afterCopy)
        afterCopy(answers());
    if (!memory->publish()) {
        LOG_ERROR("%s Failed to write share memory. Details:%s", kind.prefix,
                  systemErrorText(memory->lastError).c_str());
        return false;
    }
    if (!startChild())
        return false;

    const uint32_t outcome = memory->namedEvent().waitWithProcess(child, waitMs);
    if (outcome == platform::NamedEvent::kSignalled) {
        LOG_INFO("%s New instance notify satisfied", kind.prefix);
    } else if (outcome == platform::NamedEvent::kProcessEnded) {
        LOG_INFO("%s New instance process finished properly", kind.prefix);
    } else {
        if (outcome == platform::NamedEvent::kTimedOut)
            LOG_INFO("%s Timeout. Mille seconds:%u", kind.prefix, waitMs);
        dismissChild();
        return false;
    }
    // The child runs as the desktop user, who owns the block and may have cut it short.
    if (!memory->collect()) {
        LOG_WARNING("%s The shared memory was changed from outside. Details:%s", kind.prefix,
                    systemErrorText(memory->lastError).c_str());
        dismissChild();
        return false;
    }
    if (childWritten(&MapDriveBlock::childStarted) == 0) {
        LOG_WARNING("%s New instance did not process the request", kind.prefix);
        dismissChild();
        return false;
    }
    platform::endChildProcess(child, kChildLeaveMs, kChildTerminateMs);
    child = 0;
    return true;
}

std::u16string MapDriveHandoff::commandLine() const {
    const std::string program = services.childProgram.empty()
                                    ? platform::executablePath(platform::currentProcessId())
                                    : services.childProgram;
    if (program.empty() || program.find('"') != std::string::npos)
        return {};
    const std::string line = "\"" + program + "\" -exborrow -noelevate " + kind.option + " " +
                             memory->eventName + " " + memory->mappingName;
    std::u16string wide;
    if (line.size() <= kLongestCommandLine)
        utf8ToWide(line.data(), static_cast<int>(line.size()), wide);
    return wide.size() <= kLongestCommandLine ? wide : std::u16string();
}

bool MapDriveHandoff::startChild() {
    const std::u16string line = commandLine();
    std::u16string errors;
    int pid = 0;
    errno = 0;
    uint32_t error = kNameTooLong;
    if (!line.empty()) {
        if (services.startChild && services.startChild(line, &pid, &errors) && pid > 0) {
            child = pid;
            return true;
        }
        error = errno != 0 ? platform::lastError() : kInvalidName;
    }
    LOG_ERROR("%s Failed to launch new instance. Details:%s.", kind.prefix, systemErrorText(error).c_str());
    return false;
}

void MapDriveHandoff::dismissChild() {
    // The window of a child still running is read from the block as it is now.
    const uint32_t window = memory->collect() ? childWritten(&MapDriveBlock::childWindow) : 0;
    if (window != 0) {
        LOG_INFO("%s Informed child instance to exit", kind.prefix);
        windows.postMessage(window, window_message::kClose, 0, 0);
    }
    // A child that does not leave at once (a credential prompt still open) is ended, so that no
    // process of ours is left behind.
    platform::endChildProcess(child, 0, kChildTerminateMs);
    child = 0;
}

uint32_t MapDriveHandoff::childWritten(uint32_t MapDriveBlock::*field) {
    return answers().*field;
}
