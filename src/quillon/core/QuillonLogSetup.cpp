/*
 * Settles the log level and log file of a run in two steps that must come in order.
 * quillon_log_take_options lets the logger parse the command line and keeps the given level in
 * givenLevel; quillon_log_setup then weighs that against the stored values and the defaults. The
 * logger's mutex is held for direct uses of the logger and released before the helper_log
 * functions are called.
 */
#include "quillon/core/QuillonLogSetup.h"

#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "quillon/console/HelperLog.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/util/HelperUtils.h"

namespace {

// The "-log-level" given, 0 for none.
unsigned givenLevel = 0;

std::string chosenLogFile() {
    std::string path;
    {
        ScopedLock guard(Logger::getMutex());
        path = Logger::getInstance()->getFileName();
    }
    char stored[HELPER_PATH_SIZE];
    // Read quietly: a fresh machine has no value.
    if (path.empty() && helper_property_exists(HELPER_QUILLON_KEY, "LogFile") &&
        helper_log_getfile(stored) == 0)
        path = stored;
    return path.empty() ? quillon_default_log_file() : path;
}

unsigned chosenLevel() {
    if (givenLevel != 0)
        return givenLevel;
    int stored = 0;
    // Testing for more than 0 before the cast keeps a stored -1 from turning into a huge unsigned
    // level; zero and unreadable values also end at LOG_LEVEL_ERROR.
    if (helper_property_exists(HELPER_QUILLON_KEY, "LogLevel") && helper_log_getlevel(&stored) == 0 &&
        stored > 0)
        return static_cast<unsigned>(stored);
    return LOG_LEVEL_ERROR;
}

bool hasFileSink() {
    ScopedLock guard(Logger::getMutex());
    return Logger::getInstance()->getModule("file") != nullptr;
}

} // namespace

std::string quillon_default_log_file() {
    return platform::Paths::stateFolder() + "/debug-quillon.txt";
}

void quillon_log_take_options(int argc, const char* const* argv) {
    ScopedLock guard(Logger::getMutex());
    Logger* logger = Logger::getInstance();
    logger->parseOptions(argc, argv);
    // Read before the fallback below is set: otherwise chosenLevel would take LOG_LEVEL_ERROR for
    // the user's choice and never look at the stored level.
    givenLevel = logger->getLevel();
    if (givenLevel == 0)
        logger->setLevel(LOG_LEVEL_ERROR);
}

void quillon_log_setup() {
    const unsigned level = chosenLevel();
    if (helper_log_setlevel(static_cast<int>(level)) != 0) {
        // Not stored (a user without rights runs an option): still in force for this run.
        ScopedLock guard(Logger::getMutex());
        Logger::getInstance()->setLevel(level);
    }
    if (hasFileSink())
        return;
    const std::string path = chosenLogFile();
    if (helper_log_setfile(path.c_str(), static_cast<int>(path.size())) != 0)
        return;
    ScopedLock guard(Logger::getMutex());
    // The cast gives null for a missing module as well as for one of another type, so the test
    // below covers both.
    const LogFile* sink = dynamic_cast<LogFile*>(Logger::getInstance()->getModule("file"));
    if (sink == nullptr || !sink->isOpen())
        LOG_ERROR("LOG: COULD NOT OPEN LOG FILE %s", path.c_str());
}
