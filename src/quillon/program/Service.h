#pragma once

#include "platform/services/ServiceControl.h"

#include <cstdint>

// The service manager's operations on the service's record (our services module, see
// platform/services/Services.h). Each returns 1 on success and 0 on failure (logged); the failure's
// Windows error number stays for service_last_error.

constexpr const char* QUILLON_SERVICE_DESCRIPTION = "Manages system resources needed for Ambrel";

// Three restarts 15, 30 and 60 ms after a failure; the count starts again after a day.
constexpr uint32_t QUILLON_FAILURE_RESET_SECONDS = 86400;
constexpr uint32_t QUILLON_FAILURE_DELAYS_MS[] = {15, 30, 60};

// Event-log message ids of the service's own installation.
constexpr unsigned QUILLON_EVENT_INSTALLED = 2;
constexpr unsigned QUILLON_EVENT_UNINSTALLED = 3;
constexpr unsigned QUILLON_EVENT_UPDATED = 6;

// Registers the program at path (in quotes) as "AmbrelQuillon": its own process, started
// automatically, with the description and failure actions (whose failures are logged only).
int service_install(const char* path);
// Removes the record; a running service stays until it stops.
int service_uninstall();
// Starts the service; one that already runs counts as started.
int service_start(const char* name);
// Asks the service to stop, without waiting.
int service_stop(const char* name);
int service_query(const char* name, platform::ServiceStatus* status);

uint32_t service_last_error();
