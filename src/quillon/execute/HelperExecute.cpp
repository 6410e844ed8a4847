/*
 * Runs a command line as a child process, polls it on the event loop and reports the outcome to a
 * client connection or to a callback. A client's frame is parsed and checked against the allowed
 * commands first; a command from another module goes straight to the start. A started request that
 * has a time-out waits in one pending list with its own one-shot timer, which is set again after a
 * poll that finds the command still running. Finishing takes the request off the list, reports it
 * and frees it, so nothing may touch it afterwards. A child that outlives its request is passed to
 * the reaper.
 */
#include "quillon/execute/HelperExecute.h"

#include "base/log/Logger.h"
#include "platform/process/Process.h"
#include "platform/system/Clock.h"
#include "platform/system/SystemError.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/execute/HelperExecuteAllowed.h"
#include "quillon/execute/HelperExecuteReaper.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/util/HelperUtils.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <list>
#include <new>

namespace {

constexpr size_t kErrorTextSize = 128;

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

// Holds the requests whose command is being polled, as plain pointers. The list does not free
// them: helper_execute_finish removes and deletes each one.
std::list<ExecuteRequest*>& pending() {
    static std::list<ExecuteRequest*> list;
    return list;
}

// The next poll comes after the usual period, or at the deadline when that is nearer.
bool armPoll(ExecuteRequest* request) {
    // With 30 ms left the wait is 30 ms, with 2000 ms left it is HELPER_EXECUTE_POLL_MS, and past
    // the deadline it is 0, so the timer fires at once. The wait must stay below one second
    // because it is passed in microseconds alone.
    const int64_t wait = std::clamp<int64_t>(request->deadline - now(), 0, HELPER_EXECUTE_POLL_MS);
    const timeval interval{0, static_cast<suseconds_t>(wait * 1000)};
    return request->timer != nullptr && evtimer_add(request->timer, &interval) == 0;
}

// No shell: the words are the program and its arguments. The standard streams read and write
// nothing, as a program without a window has none.
bool launch(ExecuteRequest* request) {
    platform::LaunchRequest launch;
    launch.arguments = request->arguments;
    launch.environment = helper_execute_environment();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return false;
    launch.startup.stdInput = launch.startup.stdOutput = launch.startup.stdError = null;
    const bool started = platform::launchProcess(launch, &request->processId);
    // The caller turns errno into the error code it reports, and close() may overwrite it, so it
    // is kept across the call.
    const int error = errno;
    close(null);
    errno = error;
    return started;
}

void logQueued(int result) {
    if (result == HELPER_LATER)
        LOG_AT(4, "EXEC: COMMAND QUEUED");
}

// Answers (or frees a callback request) for a command that did not start.
int notStarted(ExecuteRequest* request, uint32_t code) {
    char text[kErrorTextSize] = {};
    helper_util_error_text(static_cast<int>(code), text);
    request->errorText = text;
    // helper_execute_finish takes process 0 as "never started": it reports
    // HELPER_EXECUTE_NOT_STARTED and hands nothing to the reaper.
    request->processId = 0;
    // A callback request's caller learns of the failure from the result alone.
    if (request->callback != nullptr) {
        if (request->timer != nullptr)
            event_free(request->timer);
        delete request;
    } else {
        helper_execute_finish(request, -1);
    }
    return HELPER_FAILED;
}

void reportToNobody(void*, int) {}

bool wantsAnswer(const ExecuteRequest* request) {
    return request->callback == nullptr && request->timeout != 0;
}

} // namespace

int helper_execute(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage message(frame, length);
    uint32_t requestId = 0;
    uint32_t timeout = 0;
    const char* commandLine = nullptr;
    message.readInt32(&requestId);
    message.readInt32(&timeout);
    message.readString(&commandLine);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", message.type(),
           static_cast<int>(requestId));

    auto* request = new (std::nothrow) ExecuteRequest;
    if (request == nullptr) {
        LOG_AT(1, "EXEC: COULD NOT ALLOCATE MEMORY FOR EXECUTE REQUEST");
        return HELPER_FAILED;
    }
    request->requestId = requestId;
    request->timeout = timeout;
    request->commandLine = commandLine;
    request->arguments = platform::splitCommandLine(request->commandLine);
    // The request can be freed before this function returns, so the handle and the time-out are
    // kept in locals for the decisions at the end.
    const ClientHandle handle = helper_client_handle(connection);
    request->connection = handle;
    std::string why;
    int result = HELPER_FAILED;
    if (helper_execute_allowed(request->arguments, &why)) {
        result = helper_execute_request(request);
        logQueued(result);
    } else {
        // Not the arguments: a start-up command may carry a credential there.
        LOG_AT(1, "EXEC: COMMAND REFUSED (%s): PROGRAM \"%s\", %zu ARGUMENTS", why.c_str(),
               request->arguments.empty() ? "" : request->arguments.front().c_str(),
               request->arguments.empty() ? size_t{0} : request->arguments.size() - 1);
        // The refused request was never started and has no timer; this sends the answer, if one is
        // wanted, and frees it.
        notStarted(request, HELPER_EXECUTE_REFUSED);
    }
    if (timeout == 0)
        return HELPER_NO_ANSWER;
    if (result == HELPER_LATER)
        return HELPER_LATER;
    // Not started: answered already. An answer that could not go out has closed the connection,
    // which must not be closed again.
    return helper_client_find(handle) != nullptr ? HELPER_ANSWERED : HELPER_NO_ANSWER;
}

int helper_execute_command_with_callback(const char* commandLine, ExecuteCallback callback, void* argument) {
    auto* request = new (std::nothrow) ExecuteRequest;
    if (request == nullptr) {
        LOG_AT(1, "EXEC: COULD NOT ALLOCATE MEMORY FOR EXECUTE REQUEST");
        return HELPER_FAILED;
    }
    request->timeout = HELPER_EXECUTE_CALLBACK_TIMEOUT_MS;
    request->commandLine = commandLine;
    request->arguments = platform::splitCommandLine(request->commandLine);
    request->callback = callback;
    request->argument = argument;
    const int result = helper_execute_request(request);
    logQueued(result);
    return result;
}

int helper_execute_request(ExecuteRequest* request) {
    event_base* base = helper_event_base();
    // Without an event base the timer stays null. The command is still launched, but arming its
    // poll then fails and the request is finished with -1.
    if (base != nullptr)
        request->timer = evtimer_new(base, helper_execute_wait4done, request);
    if (!launch(request)) {
        const uint32_t code = platform::windowsErrorFromErrno(errno);
        LOG_AT(1, "COULD NOT EXECUTE COMMAND, (%d)", static_cast<int>(code));
        LOG_AT(1, "EXEC: FAILED TO EXECUTE COMMAND");
        return notStarted(request, code);
    }
    // A callback gets its full time-out, since no client is counting along; a client's deadline is
    // moved forward by the margin.
    request->deadline = request->callback != nullptr ? now() + request->timeout
                                                     : helper_execute_deadline(now(), request->timeout);
    LOG_AT(3, "EXEC: COMMAND EXECUTE");
    LOG_AT(3, "EXEC:   \"%s\", TIMEOUT: %uMS", request->commandLine.c_str(), request->timeout);
    if (request->callback == nullptr && request->timeout == 0) {
        LOG_AT(4, "EXEC: NO ANSWER ASKED FOR, COMMAND LEFT TO RUN");
        // Nobody waits for this command, so it never enters the pending list. Finishing passes the
        // running child to the reaper, which keeps it from staying a zombie, and frees the
        // request.
        helper_execute_finish(request, -1);
        return HELPER_LATER;
    }
    pending().push_back(request);
    if (!armPoll(request)) {
        LOG_AT(1, "EXEC: FAILED TO ADD NEW EVENT");
        // The process is already running here, so the request is reported as timed out rather than
        // as not started, and a callback is called before this function returns.
        helper_execute_finish(request, -1);
    }
    return HELPER_LATER;
}

void helper_execute_wait4done(int, short, void* arg) {
    auto* request = static_cast<ExecuteRequest*>(arg);
    // The process is checked before the clock, so a command that ended just before the deadline
    // still gives its real exit code. A failed check counts as still running, and the deadline
    // then ends the polling.
    if (helper_execute_collect(request->processId, &request->exitCode)) {
        // Tells helper_execute_finish that the child is already collected; otherwise it would
        // report it as active and queue it for the reaper.
        request->ended = true;
        LOG_AT(4, "EXEC: COMMAND FINISHED");
        helper_execute_finish(request, 0);
        return;
    }
    if (now() >= request->deadline) {
        LOG_AT(4, "EXEC: COMMAND TIMEOUT, %ums", request->timeout);
        helper_execute_finish(request, -1);
        return;
    }
    if (!armPoll(request)) {
        LOG_AT(1, "EXEC: FAILED TO ADD NEW EVENT");
        helper_execute_finish(request, -1);
    }
}

void helper_execute_finish(ExecuteRequest* request, int status) {
    if (request->processId == 0) {
        request->exitCode = HELPER_EXECUTE_NOT_STARTED;
    } else if (!request->ended) {
        // Still running: it goes on unwatched by the request, and is collected once it ends.
        request->exitCode = HELPER_EXECUTE_STILL_ACTIVE;
        helper_execute_reap_later(request->processId);
    }
    // Taken off before the report, so that code called from the callback does not find a request
    // about to be freed. For a request that was never listed this does nothing.
    pending().remove(request);
    if (request->timer != nullptr)
        event_free(request->timer);
    if (request->callback != nullptr) {
        request->callback(request->argument, status);
    } else if (wantsAnswer(request)) {
        helper_execute_reply(request->exitCode, request->requestId, request->errorText.c_str(),
                             request->connection);
        LOG_AT(3, "EXECUTE: REPLY STATUS: %d", static_cast<int>(request->exitCode));
    }
    delete request;
}

int helper_execute_reply(uint32_t exitCode, uint32_t requestId, const char* errorText,
                         ClientHandle connection) {
    QRTPMessage reply(HELPER_MSG_REPLY);
    reply.writeInt32(requestId).writeInt32(exitCode).writeString(errorText);
    return helper_client_reply_later(reply.data(), reply.length(), connection);
}

void helper_execute_detach(ExecuteCallback callback) {
    for (ExecuteRequest* request : pending()) {
        if (request->callback == callback) {
            request->callback = reportToNobody;
            request->argument = nullptr;
        }
    }
}

void helper_execute_fini() {
    // Each finish removes the front entry, which ends the loop. The reaper is closed last because
    // these finishes hand it the children that are still running.
    while (!pending().empty())
        helper_execute_finish(pending().front(), -1);
    helper_execute_reaper_fini();
}

// A time-out of 400 gives up a quarter, 100, and is due at start + 300; one of 5000 gives up the
// full margin of 200 and is due at start + 4800.
int64_t helper_execute_deadline(int64_t start, uint32_t timeout) {
    return start + timeout - std::min<int64_t>(timeout / 4, HELPER_EXECUTE_ANSWER_MARGIN_MS);
}

std::vector<std::string> helper_execute_environment() {
    std::vector<std::string> environment = {std::string("PATH=") + HELPER_EXECUTE_PATH, "LANG=C",
                                            "HOME=/root"};
    // Where the service's own state lives (set by whoever started it, never by a client): the
    // service's own options run as commands must find the same records.
    if (const char* root = std::getenv("AMBREL_ROOT"))
        environment.push_back(std::string("AMBREL_ROOT=") + root);
    return environment;
}

// Commands already handed to the reaper are not counted, though they may still be running.
unsigned helper_execute_pending_count() {
    return static_cast<unsigned>(pending().size());
}
