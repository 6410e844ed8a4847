#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The service control manager's part that starts, stops and asks about a service, as an interface
// so that a caller can be given the machine's services or a stand-in. Results are Windows error
// numbers (ServiceError, or those of platform/SystemError.h for the OS's own failures).

enum ServiceError : uint32_t {
    kServiceSuccess = 0,
    kServiceFileNotFound = 2,           // ERROR_FILE_NOT_FOUND: the image is not there
    kServiceAccessDenied = 5,           // ERROR_ACCESS_DENIED
    kServiceInvalidName = 123,          // ERROR_INVALID_NAME
    kServiceInvalidControl = 1052,      // ERROR_INVALID_SERVICE_CONTROL
    kServiceRequestTimeout = 1053,      // ERROR_SERVICE_REQUEST_TIMEOUT: it did not stop in time
    kServiceDatabaseLocked = 1055,      // ERROR_SERVICE_DATABASE_LOCKED: another start or stop runs
    kServiceAlreadyRunning = 1056,      // ERROR_SERVICE_ALREADY_RUNNING
    kServiceDisabled = 1058,            // ERROR_SERVICE_DISABLED
    kServiceDoesNotExist = 1060,        // ERROR_SERVICE_DOES_NOT_EXIST
    kServiceCannotAcceptControl = 1061, // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
    kServiceNotActive = 1062,           // ERROR_SERVICE_NOT_ACTIVE
    kServiceSpecificError = 1066,       // ERROR_SERVICE_SPECIFIC_ERROR: it reported a failure
    kServiceMarkedForDelete = 1072,     // ERROR_SERVICE_MARKED_FOR_DELETE
    kServiceExists = 1073,              // ERROR_SERVICE_EXISTS
};

// SERVICE_STATUS's dwCurrentState.
enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    int processId = 0; // 0 while it does not run
};

class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    virtual uint32_t queryStatus(const std::string& name, ServiceStatus& status) = 0;
    // Starts the service with these arguments after those of its record.
    virtual uint32_t start(const std::string& name, const std::vector<std::string>& arguments) = 0;
    // Asks the service to stop and waits up to timeoutMs (0: not at all) for its end. status (may be
    // null) receives the state it is left in: StopPending while it still runs.
    virtual uint32_t stop(const std::string& name, int timeoutMs, ServiceStatus* status) = 0;
};

} // namespace platform
