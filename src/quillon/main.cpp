// The privileged service Quillon: runs in the foreground until SIGTERM or SIGINT (a service
// manager such as systemd keeps it running; see data/quillon.service).
#include "base/log/Logger.h"
#include "quillon/core/Quillon.h"
#include "quillon/core/QuillonSignals.h"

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
        logger->setLevel(LOG_LEVEL_ERROR);
        // Standard error reaches the journal under systemd.
        logger->enableConsole(true);
        logger->parseOptions(argc, argv);
    }
    if (!inRoot) {
        LOG_ERROR("QUILLON: COULD NOT CHANGE TO THE ROOT FOLDER");
        return 1;
    }
    if (geteuid() != 0) {
        LOG_ERROR("QUILLON: MUST RUN AS ROOT");
        return 1;
    }
    const int result = quillon_run_with_signals([argc, argv] { return quillon_main(argc, argv); });
    Logger::releaseInstance();
    return result == 0 ? 0 : 1;
}
