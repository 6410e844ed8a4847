#pragma once

#include "quillon/execute/ExecuteRequest.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <string>
#include <vector>

// The execute module: runs a command line with the service's rights, without a shell, polls it
// every 100 ms on the event loop, and answers with its exit code when it ends or its time is up.
// A client's command line runs only when the administrator listed it (HelperExecuteAllowed.h).

constexpr uint32_t HELPER_EXECUTE_STILL_ACTIVE = 259;
// The exit code of a command that could not be started.
constexpr uint32_t HELPER_EXECUTE_NOT_STARTED = 0xFFFFFFFFu;
constexpr uint32_t HELPER_EXECUTE_CALLBACK_TIMEOUT_MS = 3000;
constexpr int HELPER_EXECUTE_POLL_MS = 100;
// The Windows error (access denied) a command gets when no administrator listed it.
constexpr uint32_t HELPER_EXECUTE_REFUSED = 5;
// The client counts its time-out from before it sent the request: the answer leaves this much
// early (at most a quarter of the time-out), so that it still finds the client waiting.
constexpr int64_t HELPER_EXECUTE_ANSWER_MARGIN_MS = 200;
// Commands get this PATH, LANG=C and HOME=/root, and nothing else of the service's environment
// but the location of its state (AMBREL_ROOT, when set): no other variable that was set where the
// service was started reaches a program run as root.
constexpr const char* HELPER_EXECUTE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Request handler of HELPER_MSG_EXECUTE: -2 when the command runs; the result of sending the answer
// when it was refused or could not be started; -1 when no request could be made. A request with
// time-out 0 is never answered (-3): its client does not wait.
int helper_execute(const uint8_t* frame, uint32_t length, ClientConnection* connection);
// A command for another module, finished by the callback; -2 running, -1 not started (no callback).
int helper_execute_command_with_callback(const char* commandLine, ExecuteCallback callback, void* argument);

// The pending commands of that callback call back no more: their caller has ended. They run on
// and are collected as before.
void helper_execute_detach(ExecuteCallback callback);

// Starts the request's process; -2 started (the request is pending), -1 not (the request has been
// finished and freed).
int helper_execute_request(ExecuteRequest* request);
// The poll timer of a pending request.
void helper_execute_wait4done(int fd, short what, void* arg);
// Answers (or calls back), ends the poll and frees the request.
void helper_execute_finish(ExecuteRequest* request, int status);
// 0 sent, 1 dropped (the connection is gone), -1 sending failed.
int helper_execute_reply(uint32_t exitCode, uint32_t requestId, const char* errorText,
                         ClientHandle connection);

// Module end: finishes every pending request with -1.
void helper_execute_fini();

// When a client's command must be answered at the latest: start plus timeout, less the margin.
int64_t helper_execute_deadline(int64_t start, uint32_t timeout);
// "NAME=value" entries, the whole environment of a command.
std::vector<std::string> helper_execute_environment();

unsigned helper_execute_pending_count();
