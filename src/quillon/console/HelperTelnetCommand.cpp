/*
 * Splits a console line into words at spaces, picks a handler by the first word and returns the
 * answer as text; sending it and closing the connection are left to the caller. No state is kept
 * here: "set" goes through the log settings, while "get" reads those settings, the running logger
 * or the counters. Words are compared exactly, so "GET" is an unknown verb.
 */
#include "quillon/console/HelperTelnetCommand.h"

#include "base/log/Logger.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/console/HelperLog.h"
#include "quillon/util/HelperUtils.h"

#include <cstdlib>
#include <vector>

namespace {

// Runs of spaces count as one separator and yield no empty words: "set  loglevel 3" gives three
// words. Quotes have no meaning here.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

std::string setCommand(const std::vector<std::string>& words) {
    if (words.size() != 3)
        return ">>invalid set command";
    if (words[1] == "loglevel") {
        // atoi gives 0 for text that does not start with a number, so "set loglevel high" fails
        // the range check below.
        const int level = std::atoi(words[2].c_str());
        if (level < 1 || level > 5)
            return ">>invalid log level, should be within 1 and 5";
        helper_log_setlevel(level);
        return "";
    }
    if (words[1] == "logfile") {
        LOG_DEBUG("%s", words[2].c_str());
        const std::string path = helper_util_trim(words[2], '"');
        LOG_DEBUG("trimed: %s", path.c_str());
        helper_log_setfile(path.c_str(), static_cast<int>(path.size()));
        return "";
    }
    // Switching on means level 1, whatever level was set before, and off means level 0, which "set
    // loglevel" does not accept.
    if (words[1] == "log") {
        if (words[2] == "on")
            helper_log_setlevel(1);
        else if (words[2] == "off")
            helper_log_setlevel(0);
        else
            return ">>invalid set log value";
        return "";
    }
    return ">>unknown set option";
}

std::string getCommand(const std::vector<std::string>& words) {
    if (words.size() != 2)
        return ">>invalid get command";
    // Answers from the stored setting, not from the running logger as "get loglevel" does. A
    // setting that cannot be read counts as off.
    if (words[1] == "logstatus") {
        int level = 0;
        return helper_log_getlevel(&level) == 0 && level != 0 ? "on" : "off";
    }
    if (words[1] == "loglevel") {
        // The level is read under the logger's mutex, as helper_log_setlevel changes it under the
        // same one.
        ScopedLock guard(Logger::getMutex());
        return std::to_string(Logger::getInstance()->getLevel());
    }
    if (words[1] == "logfile") {
        char path[HELPER_PATH_SIZE];
        return helper_log_getfile(path) == 0 ? std::string(path) : ">>none";
    }
    if (words[1] == "counters") {
        std::string dump;
        helper_counter_dump(dump);
        return dump.empty() ? ">>no counters are available" : dump;
    }
    return ">>unknown get option";
}

} // namespace

const char* helper_telnet_help() {
    return "?                           show help\r\n"
           "help                        show help\r\n"
           "get logstatus               show log switch on/off\r\n"
           "get loglevel                get log level\r\n"
           "get counters                get the counters\r\n"
           "get logfile                 get log path\r\n"
           "set loglevel <level>        set log level (1-5)\r\n"
           "set logfile  <fullpath>     set log file, quote path please if with space in\r\n"
           "set log on                  turn log on\r\n"
           "set log off                 turn log off\r\n"
           "quit                        terminates the connection";
}

std::string helper_telnet_execute(const std::string& command, bool mayChange, bool* quit) {
    const std::vector<std::string> words = splitWords(command);
    *quit = false;
    // A line of spaces alone has no words; without this return words[0] would read past the end of
    // an empty vector.
    if (words.empty())
        return "";
    const std::string& verb = words[0];
    if (verb == "?" || verb == "help")
        return helper_telnet_help();
    // The permission is checked before the arguments, so a peer without it gets the same refusal
    // for a malformed "set".
    if (verb == "set") {
        // The console has no login: only root may change what the service writes and where.
        if (!mayChange) {
            LOG_WARNING("CONSOLE: SET REFUSED FOR A PEER THAT IS NOT ROOT");
            return ">>permission denied";
        }
        return setCommand(words);
    }
    if (verb == "get")
        return getCommand(words);
    if (verb == "quit" || verb == "bye") {
        *quit = true;
        return "";
    }
    return ">>unknown verb";
}
