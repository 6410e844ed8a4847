/*
 * Turns the first command line argument into a command and carries it out when it is not the
 * service itself that should run. quillon_command_of only classifies, so the caller can branch
 * before anything is done. quillon_option_main deals with help and unknown options, then checks
 * the user and the machine's files, sets up the logs and calls quillon_option, which does the work
 * and logs the outcome. The exit code tells success, failure and an unknown command apart.
 */
#include "quillon/program/QuillonOptions.h"

#include "base/log/Logger.h"
#include "quillon/core/Quillon.h"
#include "quillon/core/QuillonFiles.h"
#include "quillon/core/QuillonLogSetup.h"
#include "quillon/program/Service.h"
#include "quillon/program/ServiceUpgrade.h"
#include "quillon/util/HelperUtils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

struct OptionName {
    const char* text;
    QuillonCommand command;
};

// Compared in full and with case, so "--Help" or "--service-start=x" is not recognised.
const OptionName kOptions[] = {
    {"--service-start", QuillonCommand::Start},
    {"--service-stop", QuillonCommand::Stop},
    {"--service-install", QuillonCommand::Install},
    {"--service-uninstall", QuillonCommand::Uninstall},
    {"--service-upgrade", QuillonCommand::Upgrade},
    {"--help", QuillonCommand::Help},
    {"-h", QuillonCommand::Help},
};

// Logs the outcome; true when it succeeded.
bool outcome(int succeeded, const char* failure, const char* success) {
    // The service calls give 0 for failure, the reverse of an exit code.
    if (succeeded == 0) {
        LOG_ERROR("%s", failure);
        return false;
    }
    if (success != nullptr)
        LOG_INFO("%s", success);
    return true;
}

bool install() {
    const std::string self = helper_util_module_file();
    // The path must be shorter than the limit, which leaves room for a terminator; an empty one
    // cannot be installed either.
    if (self.empty() || self.size() >= HELPER_PATH_SIZE) {
        LOG_ERROR("Unable to get the filename path");
        return false;
    }
    if (!outcome(service_install(self.c_str()), "Unable to install service",
                 "Successfully installed service"))
        return false;
    // Reached only after a success, so a failed install leaves no such event.
    helper_eventlog_report(QUILLON_EVENT_INSTALLED);
    return true;
}

bool upgrade(int argc, const char* const* argv) {
    // argv[0] is the program and argv[1] the option, so the file is the third entry.
    if (argc < 3 || argv[2] == nullptr) {
        LOG_ERROR("Must specify the file to upgrade from");
        return false;
    }
    // The signature file follows the program (a "-log-" option there is none).
    const char* signature =
        argc >= 4 && argv[3] != nullptr && strncasecmp(argv[3], "-log-", 5) != 0 ? argv[3] : nullptr;
    // "--service-upgrade new.bin new.sig" passes new.sig on, while "--service-upgrade new.bin
    // -log-x" passes null for the signature.
    if (!outcome(service_main_update(argv[2], signature), "Unable to update service",
                 "Successfully updated service"))
        return false;
    helper_eventlog_report(QUILLON_EVENT_UPDATED);
    return true;
}

} // namespace

QuillonCommand quillon_command_of(int argc, const char* const* argv) {
    if (argc < 2 || argv[1] == nullptr)
        return QuillonCommand::RunService;
    for (const OptionName& option : kOptions) {
        if (std::strcmp(argv[1], option.text) == 0)
            return option.command;
    }
    // Unlike the options above, the log prefix is matched without case. Only the first argument
    // counts, so "-log-x --help" runs the service and shows no help.
    return strncasecmp(argv[1], "-log-", 5) == 0 ? QuillonCommand::RunService : QuillonCommand::Unknown;
}

bool quillon_option(QuillonCommand command, int argc, const char* const* argv) {
    switch (command) {
    case QuillonCommand::Start:
        return outcome(service_start(QUILLON_SERVICE_NAME), "Unable to start service",
                       "Successfully started service");
    case QuillonCommand::Stop:
        return outcome(service_stop(QUILLON_SERVICE_NAME), "Unable to stop service",
                       "Successfully stopped service");
    case QuillonCommand::Install:
        return install();
    case QuillonCommand::Uninstall:
        if (!outcome(service_uninstall(), "Unable to uninstall service", "Successfully uninstalled service"))
            return false;
        helper_eventlog_report(QUILLON_EVENT_UNINSTALLED);
        return true;
    case QuillonCommand::Upgrade:
        return upgrade(argc, argv);
    // Help, RunService and Unknown have no action here; quillon_option_main returns before it
    // would pass them on.
    default:
        return false;
    }
}

int quillon_option_main(QuillonCommand command, int argc, const char* const* argv) {
    // Help and unknown options touch nothing on the machine, so they are answered before the root
    // check and work for every user.
    if (command == QuillonCommand::Help) {
        std::fputs(QUILLON_USAGE, stdout);
        return QUILLON_EXIT_SUCCESS;
    }
    if (command == QuillonCommand::Unknown)
        std::fputs(QUILLON_USAGE, stderr);
    // RunService is the caller's own task; when passed here it gets the same exit code as an
    // unknown option, but no usage text.
    if (command == QuillonCommand::Unknown || command == QuillonCommand::RunService)
        return QUILLON_EXIT_UNKNOWN;
    // Every option acts on the machine's service record: another user would get only the
    // database's refusals.
    if (geteuid() != 0) {
        LOG_ERROR("QUILLON: MUST RUN AS ROOT");
        return QUILLON_EXIT_FAILURE;
    }
    // The log's stored path is read from the machine's database only once nobody else could have
    // written it.
    std::string why;
    if (!quillon_check_machine_files(&why)) {
        LOG_ERROR("QUILLON: REFUSING TO RUN, %s", why.c_str());
        return QUILLON_EXIT_FAILURE;
    }
    quillon_log_setup();
    // Open before the action, because a successful install, uninstall or upgrade reports an event,
    // and closed on both outcomes.
    helper_eventlog_init();
    const bool succeeded = quillon_option(command, argc, argv);
    helper_eventlog_fini();
    return succeeded ? QUILLON_EXIT_SUCCESS : QUILLON_EXIT_FAILURE;
}
