#pragma once

#include "quillon/core/QuillonModule.h"

#include <cstdint>

// Service states and control codes, as the service manager numbers them.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;

constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

constexpr const char* QUILLON_SERVICE_NAME = "AmbrelQuillon";
constexpr const char* QUILLON_DISPLAY_NAME = "Tarnhollow Ambrel Quillon";

// The logger's mask bit of the work modules' detail lines (LOG_CATEGORY).
constexpr unsigned QUILLON_LOG_WORK = 0x800;

// Event-log message ids of the service.
constexpr unsigned QUILLON_EVENT_STARTED = 4;
constexpr unsigned QUILLON_EVENT_STOPPED = 5;

// The service entry point: runs the service's own modules until it is stopped. 0, or -1 when a
// module failed to start or the loop ended unexpectedly.
int quillon_main(int argc, char** argv);
// The same over any module table (tests use their own).
int quillon_run(const ModuleTable& table);

// The control handler: stop and shutdown request the end; may be called from any thread.
void quillon_handler(uint32_t control);

// Reports a state to the service manager (systemd, when $NOTIFY_SOCKET names one) and remembers
// it; false when the report could not be made.
bool quillon_status(uint32_t state, uint32_t checkpoint);
uint32_t quillon_current_state();

// Test hook: called with every state reported, on the reporting thread. Null removes it.
using QuillonStatusListener = void (*)(uint32_t state);
void quillon_set_status_listener(QuillonStatusListener listener);

int helper_eventlog_init();
void helper_eventlog_fini();
void helper_eventlog_report(unsigned id);
