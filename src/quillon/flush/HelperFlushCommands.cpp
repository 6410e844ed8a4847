/*
 * Runs the two cache commands of a flush request through one shared pair of functions, with a
 * constant record for what differs between them. run starts the command line held in the request
 * and hands over the request's handle. When the command ends, done turns the handle back into the
 * request, notes the success and calls helper_flush_next to go on with the remaining steps.
 */
#include "quillon/flush/HelperFlushCommands.h"

#include "base/log/Logger.h"
#include "quillon/execute/HelperExecute.h"
#include "quillon/flush/HelperFlush.h"
#include "quillon/server/HelperCommand.h"

#include <string>

namespace {

struct FlushCommand {
    uint32_t step;
    // A pointer to the member, not to a string, so one constant record serves every request.
    std::string FlushRequest::*commandLine;
    ExecuteCallback done;
    const char* name;       // for the log
    const char* notStarted; // logged when it cannot be started
    const char* complete;   // logged when it has ended
};

const FlushCommand wins = {HELPER_FLUSH_NBTSTAT,
                           &FlushRequest::winsCommand,
                           helper_flush_nbtstat_done,
                           "WINS",
                           "Could not initiate WINS flush command",
                           "FLUSH: NBSTAT COMMAND COMPLETE"};
const FlushCommand dns = {HELPER_FLUSH_IPCONFIG,
                          &FlushRequest::dnsCommand,
                          helper_flush_ipconfig_done,
                          "DNS",
                          "Could not initiate DNS flush command",
                          "FLUSH: IPCONFIG COMMAND COMPLETE"};

int run(FlushRequest* request, const FlushCommand& command) {
    const std::string& commandLine = request->*command.commandLine;
    if (commandLine.empty()) {
        LOG_AT(4, "FLUSH: NO %s FLUSH COMMAND SET, NOTHING TO FLUSH", command.name);
        // Nothing to flush counts as success, so the client sees the bit just as if a command had
        // run.
        request->success |= command.step;
        return 0;
    }
    if (helper_execute_command_with_callback(commandLine.c_str(), command.done,
                                             helper_flush_argument(request)) == HELPER_LATER)
        return HELPER_LATER;
    LOG_AT(1, "%s", command.notStarted);
    // The step runner stops only for HELPER_LATER; on this result it goes straight on, with the
    // step's bit left clear.
    return HELPER_FAILED;
}

void done(void* argument, int status, const FlushCommand& command) {
    FlushRequest* request = helper_flush_from_argument(argument);
    if (request == nullptr)
        return; // the request was answered without it
    LOG_AT(4, "%s", command.complete);
    // Any other status leaves the bit clear, but the remaining steps still run.
    if (status == 0)
        request->success |= command.step;
    // This may complete and free the request, so it must stay the last use of it.
    helper_flush_next(request);
}

} // namespace

int helper_flush_nbtstat(FlushRequest* request) {
    return run(request, wins);
}

int helper_flush_ipconfig(FlushRequest* request) {
    return run(request, dns);
}

void helper_flush_nbtstat_done(void* argument, int status) {
    done(argument, status, wins);
}

void helper_flush_ipconfig_done(void* argument, int status) {
    done(argument, status, dns);
}

void helper_flush_commands_fini() {
    // Commands are detached by their callback, so a further command record would need its own line
    // here.
    helper_execute_detach(helper_flush_nbtstat_done);
    helper_execute_detach(helper_flush_ipconfig_done);
}
