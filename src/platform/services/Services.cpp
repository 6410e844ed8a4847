/*
 * Manages services whose records live in the registry and whose running processes are tracked by
 * files in a state folder. Each operation reads the record first; start, stop, remove and
 * recordRunning then take a per-service lock before they look at the process or change it. A pid
 * file with the process's start time tells whether a service runs, and a ready file tells whether
 * a NotifyReady service has finished starting. Removing a running service only flags its record,
 * which stop or queryStatus deletes once the process is gone.
 */
#include "platform/services/Services.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/ElfInterpreter.h"
#include "platform/services/ServiceDevices.h"
#include "platform/services/ServiceProcess.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace platform {
namespace {

// A record as read from the registry. deletePending mirrors "DeleteFlag", which remove sets while
// the service still runs.
struct ServiceRecord {
    ServiceConfig config;
    bool deletePending = false;
};

// The name becomes both a registry key and the stem of file names in the state folder, so
// separators, "." and ".." are refused along with control characters.
bool isValidName(const std::string& name) {
    if (name.empty() || name.size() > 256 || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string pidFileOf(const std::string& name) {
    return Services::stateFolder() + "/" + name + ".pid";
}

// Written by a NotifyReady program once it serves; removed at each start and stop.
std::string readyFileOf(const std::string& name) {
    return Services::stateFolder() + "/" + name + ".ready";
}

// The process has said it is ready: the file names it, not an earlier run.
bool isReady(const std::string& name, const ServiceProcess& process) {
    std::ifstream in(readyFileOf(name));
    int pid = 0;
    return static_cast<bool>(in >> pid) && pid == process.pid;
}

// Asks for the size, then for the data. Only zeros at the end are trimmed; those inside stay,
// because readList splits at them. Missing and unreadable values both give an empty string.
std::string readString(HKEY key, const char* value) {
    uint32_t size = 0;
    if (regQueryValue(key, value, nullptr, nullptr, &size) != kRegSuccess || size == 0)
        return std::string();
    std::string text(size, '\0');
    if (regQueryValue(key, value, nullptr, text.data(), &size) != kRegSuccess)
        return std::string();
    text.resize(size);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// A value of another type or size counts as missing and yields the fallback.
uint32_t readDword(HKEY key, const char* value, uint32_t fallback) {
    uint32_t type = 0;
    uint32_t number = 0;
    uint32_t size = sizeof number;
    if (regQueryValue(key, value, &type, &number, &size) != kRegSuccess || type != REG_DWORD ||
        size != sizeof number)
        return fallback;
    return number;
}

// Splits a REG_MULTI_SZ value. "a\0b\0\0" arrives from readString as "a\0b": the first zero at 1
// gives "a", then find returns npos, min turns that into the size 3, and "b" is the last entry.
std::vector<std::string> readList(HKEY key, const char* value) {
    const std::string text = readString(key, value);
    std::vector<std::string> list;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\0', start), text.size());
        list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// Fills the record with defaults for values that are absent: own process, demand start, no flags,
// tag 0. Only a key that is not found becomes 1060; other registry errors are passed on.
uint32_t readRecord(const std::string& name, ServiceRecord& record) {
    if (!isValidName(name))
        return kServiceInvalidName;
    HKEY key = nullptr;
    const int opened = regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), KEY_READ, &key);
    if (opened == kRegNotFound)
        return kServiceDoesNotExist;
    if (opened != kRegSuccess)
        return static_cast<uint32_t>(opened);
    record.config.imagePath = readString(key, "ImagePath");
    record.config.displayName = readString(key, "DisplayName");
    record.config.type = readDword(key, "Type", kServiceOwnProcess);
    record.config.startType = readDword(key, "Start", kServiceDemandStart);
    record.deletePending = readDword(key, "DeleteFlag", 0) != 0;
    record.config.notifyReady = readDword(key, "NotifyReady", 0) != 0;
    record.config.group = readString(key, "Group");
    record.config.dependencies = readList(key, "DependOnService");
    record.config.description = readString(key, "Description");
    record.config.tag = readDword(key, "Tag", 0);
    regCloseKey(key);
    return kServiceSuccess;
}

// The image without its arguments, which is what a process must be running to count as this
// service. An empty command line gives an empty string.
std::string programOf(const ServiceRecord& record) {
    const std::vector<std::string> arguments = splitCommandLine(record.config.imagePath);
    return arguments.empty() ? std::string() : arguments.front();
}

// The live process of the service, pid 0 when it does not run.
ServiceProcess liveProcess(const std::string& name, const ServiceRecord& record) {
    // The pid file alone proves nothing, as it may outlast its process or the pid may have been
    // given out again; isServiceProcessAlive checks start time and program. A stale file is left
    // in place here.
    ServiceProcess process;
    if (readServiceProcess(pidFileOf(name), process) && isServiceProcessAlive(process, programOf(record)))
        return process;
    return ServiceProcess();
}

// Deletes the subkeys depth first and then the key itself. The first failure ends the loop, which
// would otherwise meet the same undeleted subkey at index 0 again and again, and is returned with
// the key still there.
int deleteKeyTree(HKEY parent, const std::string& path) {
    HKEY key = nullptr;
    int result = regOpenKey(parent, path.c_str(), KEY_ALL_ACCESS, &key);
    if (result != kRegSuccess)
        return result;
    std::string child;
    // Always index 0: each deletion moves the next subkey there.
    while (result == kRegSuccess && regEnumKey(key, 0, child) == kRegSuccess)
        result = deleteKeyTree(key, child);
    regCloseKey(key);
    return result == kRegSuccess ? regDeleteKey(parent, path.c_str()) : result;
}

// The per-service lock file, held while a start, stop or removal runs. Each runs briefly (a
// stop as long as its wait), so one that finds it held waits a bounded time for its turn: the
// holder's close of the file releases the lock and wakes the waiter through inotify.
class ServiceLock {
public:
    ~ServiceLock() {
        if (fd >= 0)
            close(fd); // releases the flock
    }
    // Call this once per object, as it overwrites fd. Returns 0 with the lock held until
    // destruction, kServiceDatabaseLocked when the wait ran out, or the system's error.
    uint32_t acquire(const std::string& name, int waitMs) {
        const std::string path = Services::stateFolder() + "/" + name + ".lock";
        // O_CLOEXEC matters for start: a launched service that kept this descriptor would hold the
        // lock for as long as it runs. The file itself is not deleted afterwards, since a waiter
        // could then lock the old file while a newcomer locks a new one.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return lastError();
        uint32_t result = tryLock();
        if (result != kServiceDatabaseLocked || waitMs <= 0)
            return result;
        // Without a working watch there is nothing to wait on, so the first result is returned at
        // once.
        const FileDescriptor closes(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (closes.get() < 0 ||
            inotify_add_watch(closes.get(), path.c_str(), IN_CLOSE_WRITE | IN_DONT_FOLLOW) < 0)
            return result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Tried again once watched: a release before the watch began wakes nothing.
        while ((result = tryLock()) == kServiceDatabaseLocked) {
            // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd entry{closes.get(), POLLIN, 0};
            // An interrupted poll is no reason to give up; the loop tries the lock again and works
            // out the time left from the fixed deadline.
            if (poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                break;
            char events[4096];
            // Empties the queue, or the next poll would return at once for closes already seen.
            // The descriptor is non-blocking, so read fails when nothing is left.
            while (read(closes.get(), events, sizeof events) > 0) {
            }
        }
        return result;
    }

private:
    uint32_t tryLock() const {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return kServiceSuccess;
        return errno == EWOULDBLOCK ? kServiceDatabaseLocked : lastError();
    }

    int fd = -1;
};

// Reads the service's record and takes its lock: 0, or the error of the step that failed.
uint32_t readLocked(const std::string& name, ServiceRecord& record, ServiceLock& lock, int waitMs) {
    if (const uint32_t read = readRecord(name, record))
        return read;
    return lock.acquire(name, waitMs);
}

using Descriptor = platform::FileDescriptor;

// Waits up to timeoutMs for the process behind the pidfd to end; it need not be our child.
bool waitForEnd(int pidfd, int timeoutMs) {
    // A pidfd becomes readable when its process ends. A timeout gives 0 and an error a negative
    // number, and neither is taken for an end.
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&entry, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

void setStatus(ServiceStatus* status, ServiceState state, int pid) {
    if (status != nullptr) {
        status->state = state;
        status->processId = pid;
    }
}

// Call this only once the process is gone: it drops the files that lead to it and completes a
// removal that remove had to put off.
void forgetProcess(const std::string& name, const ServiceRecord& record) {
    std::remove(pidFileOf(name).c_str());
    std::remove(readyFileOf(name).c_str());
    if (record.deletePending)
        deleteKeyTree(HKEY_LOCAL_MACHINE, serviceKey(name));
}

// One above the highest tag in the group, as tags only order the drivers of one group.
uint32_t nextTag(const std::string& group) {
    HKEY services = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ, &services) != kRegSuccess)
        return 1;
    // With tags 2 and 5 in the group the result is 6, and a group without tags starts at 1. A
    // service that has no "Tag" yet, such as the one being created, counts as 0.
    uint32_t highest = 0;
    std::string child;
    for (uint32_t index = 0; regEnumKey(services, index, child) == kRegSuccess; ++index) {
        HKEY key = nullptr;
        if (regOpenKey(services, child.c_str(), KEY_READ, &key) != kRegSuccess)
            continue;
        if (readString(key, "Group") == group)
            highest = std::max(highest, readDword(key, "Tag", 0));
        regCloseKey(key);
    }
    regCloseKey(services);
    return highest + 1;
}

// Writes only what is set, since readRecord turns an absent value back into the same default. The
// first error stops further writes and is returned, upon which create takes the whole record away.
int writeOptional(HKEY key, const ServiceConfig& config) {
    int result = kRegSuccess;
    if (!config.group.empty())
        result = regSetStringValue(key, "Group", config.group);
    if (result == kRegSuccess && !config.dependencies.empty()) {
        // Each name gets its own terminating zero, so "a" and "b" are stored as "a\0b\0", the form
        // readList splits.
        std::string list;
        for (const std::string& name : config.dependencies)
            list += name + '\0';
        result = regSetStringValue(key, "DependOnService", list, REG_MULTI_SZ);
    }
    if (result == kRegSuccess && !config.description.empty())
        result = regSetStringValue(key, "Description", config.description);
    // A requested tag takes precedence over the one given. "Group" is already written here, but
    // nextTag still sees no tag on this service.
    const uint32_t tag = config.requestTag ? nextTag(config.group) : config.tag;
    if (result == kRegSuccess && tag != 0)
        result = regSetDwordValue(key, "Tag", tag);
    return result;
}

// The program and arguments that run the service's image.
uint32_t commandOf(const ServiceRecord& record, std::vector<std::string>& command) {
    command = splitCommandLine(record.config.imagePath);
    if (command.empty())
        return kServiceFileNotFound;
    if (record.config.type != kServiceKernelDriver)
        return kServiceSuccess;
    // A driver image is run by its ELF interpreter, with the image as first argument. The process
    // then shows the interpreter as its executable, and isServiceProcessAlive recognises the
    // service by that first argument instead.
    std::string interpreter;
    if (const uint32_t read = elfInterpreter(command.front(), interpreter))
        return read;
    command.insert(command.begin(), interpreter);
    return kServiceSuccess;
}

} // namespace

std::string serviceKey(const std::string& name) {
    return std::string(kServicesKey) + "\\" + name;
}

std::string Services::stateFolder() {
    // A folder that cannot be made is not reported here; it shows when a file in it is opened. The
    // chmod runs only for a folder made just now, so a mode set later is kept.
    const std::string folder = Paths::stateFolder() + "/services";
    // Readable by everyone whatever the creator's umask: a user asks whether a service runs.
    if (mkdir(folder.c_str(), 0755) == 0)
        chmod(folder.c_str(), 0755);
    return folder;
}

uint32_t Services::create(const std::string& name, const ServiceConfig& config) {
    if (!isValidName(name))
        return kServiceInvalidName;
    HKEY key = nullptr;
    uint32_t disposition = 0;
    const int created = regCreateKey(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), &key, &disposition);
    if (created != kRegSuccess)
        return static_cast<uint32_t>(created);
    // Returning here, before any value is written, keeps an existing service untouched and out of
    // reach of the clean-up at the end.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        regCloseKey(key);
        return kServiceExists;
    }
    // From here each step runs only if the one before succeeded, so result holds the first error.
    int result = regSetStringValue(key, "ImagePath", config.imagePath);
    if (result == kRegSuccess)
        result =
            regSetStringValue(key, "DisplayName", config.displayName.empty() ? name : config.displayName);
    if (result == kRegSuccess)
        result = regSetDwordValue(key, "Type", config.type);
    if (result == kRegSuccess)
        result = regSetDwordValue(key, "Start", config.startType);
    if (result == kRegSuccess && config.notifyReady)
        result = regSetDwordValue(key, "NotifyReady", 1);
    if (result == kRegSuccess)
        result = writeOptional(key, config);
    regCloseKey(key);
    // A legacy driver's device instance, which Windows makes when it first loads one.
    if (result == kRegSuccess && config.type == kServiceKernelDriver)
        result = static_cast<int>(addServiceDeviceInstance(name, legacyDeviceInstance(name)));
    if (result != kRegSuccess)
        deleteKeyTree(HKEY_LOCAL_MACHINE, serviceKey(name)); // no half record stays
    return static_cast<uint32_t>(result);
}

uint32_t Services::remove(const std::string& name) {
    ServiceRecord record;
    if (const uint32_t read = readRecord(name, record))
        return read;
    if (record.deletePending)
        return kServiceMarkedForDelete;
    ServiceLock lock;
    // The lock keeps a start from launching the program between the check for a live process and
    // the deletion of the record.
    if (const uint32_t locked = lock.acquire(name, lockWaitMs))
        return locked;
    // A running service keeps its record so that it can still be stopped. The flag makes start
    // refuse it, and the caller gets 0 although the key is still there.
    if (liveProcess(name, record).pid != 0) {
        HKEY key = nullptr;
        int result = regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), KEY_WRITE, &key);
        if (result == kRegSuccess) {
            result = regSetDwordValue(key, "DeleteFlag", 1);
            regCloseKey(key);
        }
        return static_cast<uint32_t>(result);
    }
    std::remove(pidFileOf(name).c_str());
    return static_cast<uint32_t>(deleteKeyTree(HKEY_LOCAL_MACHINE, serviceKey(name)));
}

uint32_t Services::queryConfig(const std::string& name, ServiceConfig& config) {
    ServiceRecord record;
    if (const uint32_t read = readRecord(name, record))
        return read;
    // Assigned only on success, so the caller's config is unchanged when an error is returned.
    config = record.config;
    return kServiceSuccess;
}

uint32_t Services::changeStartType(const std::string& name, uint32_t startType) {
    // Read only for its checks: an invalid name gives 123 and a missing service 1060. The new type
    // matters from the next start on; a running process is left alone.
    ServiceRecord record;
    if (const uint32_t read = readRecord(name, record))
        return read;
    HKEY key = nullptr;
    int result = regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), KEY_WRITE, &key);
    if (result == kRegSuccess) {
        result = regSetDwordValue(key, "Start", startType);
        regCloseKey(key);
    }
    return static_cast<uint32_t>(result);
}

uint32_t Services::queryStatus(const std::string& name, ServiceStatus& status) {
    ServiceRecord record;
    if (const uint32_t read = readRecord(name, record))
        return read;
    const ServiceProcess process = liveProcess(name, record);
    if (process.pid == 0 && record.deletePending)
        forgetProcess(name, record); // a removed service that was stopped without a wait
    ServiceState state = process.pid != 0 ? ServiceState::Running : ServiceState::Stopped;
    // A NotifyReady service counts as running only when its ready file holds the pid of the live
    // process; until then it is StartPending, with that pid already reported.
    if (state == ServiceState::Running && record.config.notifyReady && !isReady(name, process))
        state = ServiceState::StartPending;
    setStatus(&status, state, process.pid);
    return kServiceSuccess;
}

uint32_t Services::start(const std::string& name, const std::vector<std::string>& arguments) {
    ServiceRecord record;
    if (const uint32_t read = readRecord(name, record))
        return read;
    if (record.deletePending)
        return kServiceMarkedForDelete;
    if (record.config.startType == kServiceDisabledStart)
        return kServiceDisabled;
    ServiceLock lock;
    // A caller who is denied the lock file can still be told that the service runs already, which
    // is more use than the refusal.
    if (const uint32_t locked = lock.acquire(name, lockWaitMs))
        return locked == kServiceAccessDenied && liveProcess(name, record).pid != 0 ? kServiceAlreadyRunning
                                                                                    : locked;
    // Checked under the lock, so of two starts at the same time the second finds the first one's
    // pid file instead of launching another process.
    if (liveProcess(name, record).pid != 0)
        return kServiceAlreadyRunning;

    LaunchRequest request;
    if (const uint32_t built = commandOf(record, request.arguments))
        return built;
    // The caller's arguments follow those of the image path. The program is the first entry, which
    // for a driver is the interpreter.
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.program = request.arguments.front();
    request.detached = true;
    // Removed before the launch, not after, or the new process's own report could be lost. A
    // leftover file could also name a pid that the new process happens to get.
    std::remove(readyFileOf(name).c_str());
    // A service manager's notification socket is for the program it started, not for the
    // services that program starts in turn.
    std::vector<std::string> environment;
    // The 14 characters include the "=", so a longer variable name that merely begins the same way
    // is passed on.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0)
            environment.emplace_back(*entry);
    if (record.config.notifyReady)
        environment.push_back(std::string(kServiceReadyVariable) + "=" + readyFileOf(name));
    request.environment = std::move(environment);
    // The service gets /dev/null for all three standard streams. The descriptor has to stay open
    // until launchProcess returns.
    const Descriptor nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
    request.startup.stdInput = request.startup.stdOutput = request.startup.stdError = nothing.get();
    int pid = 0;
    if (!launchProcess(request, &pid))
        return lastError();
    // The start time is stored with the pid so that a later process with the same pid is not taken
    // for the service.
    if (!writeServiceProcess(pidFileOf(name), ServiceProcess{pid, processStartTime(pid)})) {
        // A service we could not record could never be stopped through us.
        const uint32_t error = lastError();
        // The error was fetched first because kill may overwrite errno.
        kill(pid, SIGTERM);
        return error;
    }
    // Success means launched and recorded, not ready; queryStatus tells the two apart.
    return kServiceSuccess;
}

uint32_t Services::recordRunning(const std::string& name, int pid) {
    ServiceRecord record;
    ServiceLock lock;
    if (const uint32_t error = readLocked(name, record, lock, lockWaitMs))
        return error;
    // Adopts a process that was not launched by start. A pid that is not there yields start time
    // 0, which fails the check below, as does a process running another program; both give
    // kServiceAccessDenied.
    const ServiceProcess process{pid, processStartTime(pid)};
    if (!isServiceProcessAlive(process, programOf(record)))
        return kServiceAccessDenied;
    const ServiceProcess live = liveProcess(name, record);
    // Recording the same process again is allowed and simply rewrites its files.
    if (live.pid != 0 && live.pid != pid)
        return kServiceAlreadyRunning;
    if (!writeServiceProcess(pidFileOf(name), process))
        return lastError();
    // The adopted process counts as ready at once: its pid goes into the ready file on its behalf,
    // or queryStatus would go on reporting StartPending.
    if (record.config.notifyReady && !(std::ofstream(readyFileOf(name)) << pid))
        return lastError();
    return kServiceSuccess;
}

uint32_t Services::stop(const std::string& name, int timeoutMs, ServiceStatus* status) {
    ServiceRecord record;
    ServiceLock lock;
    if (const uint32_t error = readLocked(name, record, lock, lockWaitMs))
        return error;
    // Looked up under the lock, so no start or removal through this class runs at the same time.
    const ServiceProcess process = liveProcess(name, record);
    if (process.pid == 0) {
        setStatus(status, ServiceState::Stopped, 0);
        std::remove(pidFileOf(name).c_str()); // a stale one
        return kServiceNotActive;
    }
    // Signalled through a pidfd taken before the identity is checked again, so the signal cannot
    // reach a process that got the pid in between.
    const Descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0)));
    // The process ended between the two checks, so this is treated as a finished stop, a pending
    // removal included, though the caller still hears that nothing was active.
    if (pidfd.get() < 0 || !isServiceProcessAlive(process, programOf(record))) {
        setStatus(status, ServiceState::Stopped, 0);
        forgetProcess(name, record);
        return kServiceNotActive;
    }
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0)
        return lastError();
    // Without a wait the pid file stays, as the process may still be running: queryStatus can
    // follow it, and complete a pending removal once it has ended.
    if (timeoutMs <= 0) {
        setStatus(status, ServiceState::StopPending, process.pid);
        return kServiceSuccess;
    }
    // After the timeout the process is left to finish by itself, with no stronger signal sent. Its
    // files stay, so stop can be called again.
    if (!waitForEnd(pidfd.get(), timeoutMs)) {
        setStatus(status, ServiceState::StopPending, process.pid);
        return kServiceRequestTimeout;
    }
    setStatus(status, ServiceState::Stopped, 0);
    // Reached only when the pidfd has shown the end of the process, so its files and a record
    // marked for deletion can go.
    forgetProcess(name, record);
    return kServiceSuccess;
}

} // namespace platform
