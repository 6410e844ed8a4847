/*
 * Creates, removes, starts, stops and queries the service's record through platform::Services,
 * turning Windows error numbers into the 1 or 0 its callers test. Each operation ends by setting
 * the shared lastError, through outcome, through failed or directly on a successful install.
 * service_last_error therefore describes only the latest operation, and a caller that needs the
 * number has to fetch it before the next call, even a query, replaces it.
 */
#include "quillon/program/Service.h"

#include "base/log/Logger.h"
#include "platform/process/CommandLineQuote.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"

#include <cstdio>

#include <iterator>

namespace {

uint32_t lastError = 0;

// Keeps the number and returns 0, so an install can log its own text and fail in one statement.
int failed(uint32_t error) {
    lastError = error;
    return 0;
}

// 1 for no error; otherwise 0, logged as the service's open step (not installed) or as the call.
int outcome(uint32_t error, const char* openFailure, const char* callFailure) {
    lastError = error;
    if (error == 0)
        return 1;
    // The error number is the one argument of the chosen text, so both texts passed in must hold
    // exactly one %d.
    char text[128];
    std::snprintf(text, sizeof text, error == platform::kServiceDoesNotExist ? openFailure : callFailure,
                  static_cast<int>(error));
    LOG_DEBUG("%s", text);
    return 0;
}

// Builds one restart action per delay in the order of the array, so the delay list alone decides
// how many restarts there are.
platform::ServiceFailureActions failureActions() {
    platform::ServiceFailureActions actions;
    actions.resetPeriodSeconds = QUILLON_FAILURE_RESET_SECONDS;
    for (const uint32_t delay : QUILLON_FAILURE_DELAYS_MS)
        actions.actions.push_back({platform::kServiceActionRestart, delay});
    return actions;
}

} // namespace

int service_install(const char* path) {
    platform::ServiceConfig config;
    // The stored image path is a command line; without quoting, a path with a space would split
    // into several words when service_installed_program reads it back.
    config.imagePath = platform::quoteCommandLineArgument(path);
    config.displayName = QUILLON_DISPLAY_NAME;
    config.type = platform::kServiceOwnProcess;
    config.startType = platform::kServiceAutoStart;
    platform::Services services;
    if (const uint32_t error = services.create(QUILLON_SERVICE_NAME, config)) {
        LOG_ERROR("Failed to create service %d", static_cast<int>(error));
        return failed(error);
    }
    if (platform::ServiceSettings::changeDescription(QUILLON_SERVICE_NAME, QUILLON_SERVICE_DESCRIPTION) != 0)
        LOG_DEBUG("Could not update the service description");
    if (platform::ServiceSettings::changeFailureActions(QUILLON_SERVICE_NAME, failureActions()) != 0)
        LOG_DEBUG("Could not configure the service actions");
    // Reached also when the description or the failure actions could not be set: the record
    // exists, so the install counts as done and leaves no error number.
    lastError = 0;
    return 1;
}

int service_uninstall() {
    platform::Services services;
    return outcome(services.remove(QUILLON_SERVICE_NAME), "Failed to open service (%d)",
                   "Failed to delete service (%d)");
}

int service_start(const char* name) {
    platform::Services services;
    uint32_t error = services.start(name, {});
    // Mapped before outcome runs, so that service_last_error also reports 0 for a service that was
    // already up.
    if (error == platform::kServiceAlreadyRunning)
        error = 0;
    return outcome(error, "Failed to open service %d", "Failed to start service %d");
}

int service_stop(const char* name) {
    platform::Services services;
    return outcome(services.stop(name, 0, nullptr), "Failed to stop service (%d)",
                   "Failed to stop service (%d)");
}

int service_query(const char* name, platform::ServiceStatus* status) {
    platform::Services services;
    return outcome(services.queryStatus(name, *status), "Failed to open service (%d)",
                   "Failed to query service (%d)");
}

uint32_t service_last_error() {
    return lastError;
}
