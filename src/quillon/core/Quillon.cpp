#include "quillon/core/Quillon.h"

#include "base/log/LogEventViewer.h"
#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/services/ServiceNotify.h"
#include "platform/services/Services.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/core/HelperFSM.h"
#include "quillon/core/QuillonBuild.h"
#include "quillon/core/QuillonFiles.h"
#include "quillon/core/QuillonLogSetup.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <event2/event.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <string>

namespace {

std::atomic<uint32_t> currentState{SERVICE_STOPPED};
std::atomic<QuillonStatusListener> statusListener{nullptr};
LogEventViewer* reporter = nullptr;

const char* notification(uint32_t state) {
    switch (state) {
    case SERVICE_RUNNING:
        return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING:
        return "STOPPING=1\nSTATUS=Stopping";
    case SERVICE_START_PENDING:
        return "STATUS=Starting";
    default:
        return "STATUS=Stopped";
    }
}

void logBanner() {
    LOG_INFO("%s v%d.%d", QUILLON_DISPLAY_NAME, 1, 0);
    char version[128];
    if (helper_util_version_text(version) == nullptr)
        version[0] = '\0';
    LOG_DEBUG("Version: %s, Build %s, Date: %s, Time: %s", version, HELPER_BUILD_TEXT, quillon_build_date(),
              quillon_build_time());
}

// Our service manager counts the service as running by its pid file alone, which only its own
// start writes: a start by systemd or by hand records this process the same way, so that clients
// and the start-up check find the service that runs.
void recordRunning() {
    const uint32_t error = platform::Services().recordRunning(QUILLON_SERVICE_NAME, getpid());
    if (error != 0 && error != platform::kServiceDoesNotExist)
        LOG_DEBUG("This process is not recorded as the running service (%u)", error);
}

void runEnds(const ModuleTable& table) {
    for (unsigned index = 0; index < table.endCount; ++index)
        table.end[index]();
}

} // namespace

bool quillon_status(uint32_t state, uint32_t) {
    currentState.store(state);
    if (state == SERVICE_RUNNING)
        recordRunning();
    // The service manager is optional here: a failed notification is logged, and the state
    // change goes on, so a stop never waits on it.
    if (!platform::notifyServiceManager(notification(state)))
        LOG_WARNING("COULD NOT NOTIFY THE SERVICE MANAGER");
    const QuillonStatusListener listener = statusListener.load();
    if (listener != nullptr)
        listener(state);
    return true;
}

uint32_t quillon_current_state() {
    return currentState.load();
}

void quillon_set_status_listener(QuillonStatusListener listener) {
    statusListener.store(listener);
}

void quillon_handler(uint32_t control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        helper_fsm_signal(HELPER_FSM_STOP);
        break;
    case SERVICE_CONTROL_INTERROGATE:
        quillon_status(currentState.load(), 0);
        break;
    default:
        LOG_DEBUG("UNHANDLED SERVICE EVENT");
        break;
    }
}

int quillon_run(const ModuleTable& table) {
    logBanner();
    quillon_status(SERVICE_START_PENDING, 0);
    int result = 0;
    unsigned started = 0;
    for (; started < table.initCount; ++started) {
        if (table.init[started]() < 0) {
            LOG_ERROR("FAILED TO INITIALIZE MODULE");
            result = -1;
            break;
        }
    }
    if (result == 0) {
        LOG_TRACE("INITIALIZE FINISHED");
        helper_fsm_signal(HELPER_FSM_STARTED);
        helper_eventlog_report(QUILLON_EVENT_STARTED);
        struct event_base* base = helper_event_base();
        if (base == nullptr || event_base_dispatch(base) < 0) {
            LOG_ERROR("EVENT LOOP TERMINATING UNEXPECTEDLY");
            result = -1;
        }
    }
    helper_eventlog_report(QUILLON_EVENT_STOPPED);
    runEnds(table);
    LOG_INFO("SERVICE_STOPPED");
    quillon_status(SERVICE_STOPPED, 0);
    return result;
}

int quillon_main(int, char**) {
    std::string why;
    if (!quillon_check_machine_files(&why)) {
        LOG_ERROR("QUILLON: REFUSING TO START, %s", why.c_str());
        return -1;
    }
    quillon_settings_load();
    if (!quillon_check_secret_folder(&why)) {
        LOG_ERROR("QUILLON: REFUSING TO START, %s", why.c_str());
        return -1;
    }
    quillon_log_setup();
    // The program looks at the installed driver before it asks for an installation, as the
    // system's driver folder always exists elsewhere: only root can make this one.
    platform::Paths::driverFolder();
    return quillon_run(quillon_module_table());
}

int helper_module_nop() {
    return 0;
}

void helper_module_end_nop() {}

int helper_eventlog_init() {
    if (reporter == nullptr)
        reporter = new LogEventViewer("Application", QUILLON_SERVICE_NAME, helper_util_module_file());
    return 0;
}

void helper_eventlog_fini() {
    delete reporter;
    reporter = nullptr;
}

void helper_eventlog_report(unsigned id) {
    if (reporter == nullptr)
        return;
    // The service's message table, by id (QUILLON_EVENT_*): the system log has no message file to
    // look an id up in, so each event carries its own text.
    static const char* const texts[] = {
        nullptr,           nullptr,           "Service Installed", "Service Uninstalled",
        "Service Started", "Service Stopped", "Service Updated"};
    const char* text = id < std::size(texts) ? texts[id] : nullptr;
    reporter->report(4, id, text != nullptr ? 1 : 0, &text);
}
