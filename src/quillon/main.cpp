// The privileged service Quillon: runs in the foreground until SIGTERM or SIGINT (a service
// manager such as systemd keeps it running; see data/quillon.service). With one of its options it
// installs, removes, starts, stops or upgrades the service instead, and ends.
#include "base/log/Logger.h"
#include "platform/system/DescriptorLimit.h"
#include "quillon/core/Quillon.h"
#include "quillon/core/QuillonLogSetup.h"
#include "quillon/core/QuillonSignals.h"
#include "quillon/program/QuillonOptions.h"

#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // Whatever the starter's umask and folder: what the service makes is never open to others
    // (files meant for others get their modes explicitly), and no folder is kept busy.
    umask(027);
    const bool inRoot = chdir("/") == 0;
    {
        ScopedLock guard(Logger::getMutex());
        Logger* logger = Logger::getInstance();
        // Standard error reaches the journal under systemd.
        logger->enableConsole(true);
    }
    quillon_log_take_options(argc, argv);
    if (!inRoot) {
        LOG_ERROR("QUILLON: COULD NOT CHANGE TO THE ROOT FOLDER");
        return 1;
    }
    const QuillonCommand command = quillon_command_of(argc, argv);
    if (command != QuillonCommand::RunService) {
        const int exitCode = quillon_option_main(command, argc, argv);
        Logger::releaseInstance();
        return exitCode;
    }
    if (geteuid() != 0) {
        LOG_ERROR("QUILLON: MUST RUN AS ROOT");
        return 1;
    }
    const uint64_t descriptors = platform::raiseDescriptorLimit();
    LOG_INFO("QUILLON: UP TO %llu OPEN DESCRIPTORS", static_cast<unsigned long long>(descriptors));
    const int result = quillon_run_with_signals([argc, argv] { return quillon_main(argc, argv); });
    Logger::releaseInstance();
    return result == 0 ? 0 : 1;
}
