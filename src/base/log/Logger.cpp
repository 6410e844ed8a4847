/*
 * Builds log records and hands them to a named set of sinks owned by one shared instance. The
 * logging macros take the mutex, test level and mask, then call print, which adds timestamp, level
 * name and optional trace details before each sink gets the same text. Locking methods call one
 * another, as enableConsole calls addModule, so the mutex has to be re-entrant. Command-line
 * options and setters change the same fields; file name and size are only stored, and no file sink
 * is made from them here.
 */
#include "base/log/Logger.h"

#include "base/log/LogConsole.h"
#include "base/log/LogEventViewer.h"
#include "base/log/LogModule.h"
#include "base/text/CharClass.h"
#include "base/text/StringUtilities.h"
#include "platform/system/Clock.h"
#include "platform/system/EscapedText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

namespace {

// Never destroyed: statements in static destructors and in threads that outlive main still lock it.
constinit StaticMutex loggerMutex;
Logger* instance = nullptr;

constexpr std::size_t maxMessageChars = 32767;
constexpr std::size_t maxTraceChars = 1023;

// Appends the formatted message, cut at maxMessageChars.
void appendFormatted(std::string& out, const char* format, va_list args) {
    char small[1024];
    va_list copy;
    // The first pass uses up its argument list, so it works on a copy and leaves args for the
    // second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed <= 0)
        return;
    // needed leaves out the terminator: 1023 characters still fit in small, 1024 take the second
    // pass.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out.append(small, static_cast<std::size_t>(needed));
        return;
    }
    const std::size_t keep = std::min(static_cast<std::size_t>(needed), maxMessageChars);
    const std::size_t at = out.size();
    // One byte more than is kept, since vsnprintf ends its output with a zero; the resize below
    // drops it. For needed = 40000, keep is 32767.
    out.resize(at + keep + 1);
    std::vsnprintf(&out[at], keep + 1, format, args);
    out.resize(at + keep);
}

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Position of the keyword "operator" as a name of its own, or npos.
std::size_t findOperatorKeyword(std::string_view text) {
    constexpr std::string_view keyword = "operator";
    for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
        // Rejects the word inside longer names: my_operator fails on the character before it,
        // operators on the one after.
        const bool startsName = at == 0 || text[at - 1] == ':' || text[at - 1] == ' ';
        const std::size_t after = at + keyword.size();
        if (startsName && (after == text.size() || !isIdentifierChar(text[after])))
            return at;
    }
    return std::string_view::npos;
}

} // namespace

Logger::~Logger() {
    // Emptied first: a sink that logs while it is destroyed finds no sinks to write to.
    std::map<std::string, LogModule*> owned;
    {
        ScopedLock guard(&loggerMutex);
        owned.swap(modules);
    }
    for (auto& entry : owned)
        delete entry.second;
}

// The logging macros hold this from before getInstance until after print, so releaseInstance in
// another thread cannot delete the logger between the two.
StaticMutex* Logger::getMutex() {
    return &loggerMutex;
}

Logger* Logger::getInstance() {
    ScopedLock guard(&loggerMutex);
    if (instance == nullptr)
        instance = new Logger();
    return instance;
}

void Logger::releaseInstance() {
    ScopedLock guard(&loggerMutex);
    // instance is cleared only after the delete, so a sink that logs while being destroyed gets
    // this emptied logger instead of creating a new one.
    delete instance;
    instance = nullptr;
}

// The macros pass a line when its level is at or below this value; the initial 0 stops even
// LOG_ERROR.
void Logger::setLevel(unsigned value) {
    ScopedLock guard(&loggerMutex);
    level = value;
}

unsigned Logger::getLevel() {
    ScopedLock guard(&loggerMutex);
    return level;
}

void Logger::setMask(unsigned value) {
    ScopedLock guard(&loggerMutex);
    mask = value;
}

unsigned Logger::getMask() {
    ScopedLock guard(&loggerMutex);
    return mask;
}

void Logger::setTraceFlags(unsigned value) {
    ScopedLock guard(&loggerMutex);
    traceFlags = value;
}

unsigned Logger::getTraceFlags() {
    ScopedLock guard(&loggerMutex);
    return traceFlags;
}

void Logger::setFileSize(uint32_t value) {
    ScopedLock guard(&loggerMutex);
    fileSize = value;
}

uint32_t Logger::getFileSize() {
    ScopedLock guard(&loggerMutex);
    return fileSize;
}

void Logger::setFileName(const std::string& value) {
    ScopedLock guard(&loggerMutex);
    fileName = value;
}

std::string Logger::getFileName() {
    ScopedLock guard(&loggerMutex);
    return fileName;
}

// Takes no lock itself: its callers hold the mutex. The entry is erased before the delete, so a
// sink that logs from its destructor is no longer reachable through the map.
void Logger::removeModule(const std::string& name) {
    const auto found = modules.find(name);
    if (found == modules.end())
        return;
    LogModule* old = found->second;
    modules.erase(found);
    delete old;
}

void Logger::addModule(const std::string& name, LogModule* module) {
    ScopedLock guard(&loggerMutex);
    if (name.empty()) {
        delete module;
        return;
    }
    lastModuleName = name;
    if (module == nullptr) {
        removeModule(name);
        return;
    }
    // The old module leaves the map before it is deleted, in case its destructor logs.
    LogModule* old = std::exchange(modules[name], module);
    // For a new name old is null and the delete does nothing; storing the same pointer again must
    // not destroy it.
    if (old != module)
        delete old;
}

// The logger keeps ownership: the pointer is good only until that name is replaced or removed, or
// the instance is released.
LogModule* Logger::getModule(const std::string& name) {
    ScopedLock guard(&loggerMutex);
    const auto found = modules.find(name);
    return found != modules.end() ? found->second : nullptr;
}

std::string Logger::getLastModuleName() {
    ScopedLock guard(&loggerMutex);
    return lastModuleName;
}

void Logger::enableConsole(bool enable) {
    ScopedLock guard(&loggerMutex);
    if (!enable)
        removeModule("console");
    else if (modules.count("console") == 0)
        addModule("console", new LogConsole());
}

void Logger::enableEventLog(bool enable) {
    ScopedLock guard(&loggerMutex);
    if (!enable)
        removeModule("event");
    else if (modules.count("event") == 0)
        addModule("event", new LogEventViewer("Application", "LoggerEventLogModule", ""));
}

// Largest accepted value for each option and the field it sets; 0x1400000 is 20971520, or 20 <<
// 20.
const Logger::NumericOption Logger::numericOptions[4] = {
    {"-log-level", 5, &Logger::level},
    {"-log-mask", UINT32_MAX, &Logger::mask},
    {"-log-trace", 7, &Logger::traceFlags},
    {"-log-size", 0x1400000, &Logger::fileSize},
};

// Option and accepted value are marked together: "-log-level 3 x" gives true, true, false. With
// "-log-level 9 x" the 9 is above 5, so only the first is true.
std::vector<bool> Logger::parseOptions(int argc, const char* const* argv) {
    ScopedLock guard(&loggerMutex);
    std::vector<bool> taken(static_cast<size_t>(std::max(argc, 0)), false);
    if (argv == nullptr)
        return taken;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        const std::string argument(argv[i]);
        // A word starting with '-' is the next option, never this one's value.
        const char* value =
            i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-' ? argv[i + 1] : nullptr;
        const int option = i;
        if (compareNoCase(argument, "-log-console") == 0) {
            enableConsole(true);
        } else if (compareNoCase(argument, "-log-event") == 0) {
            enableEventLog(true);
        } else if (compareNoCase(argument, "-log-file") == 0) {
            if (value != nullptr) {
                fileName = value;
                ++i;
            }
        } else if (!parseNumericOption(argument, value, i)) {
            continue;
        }
        for (int at = option; at <= i; ++at)
            taken[static_cast<size_t>(at)] = true;
    }
    return taken;
}

// The result tells whether the name is a known option, even when its value is absent or refused;
// an accepted value shows only in at having moved.
bool Logger::parseNumericOption(const std::string& argument, const char* value, int& at) {
    for (const NumericOption& option : numericOptions) {
        if (compareNoCase(argument, option.name) != 0)
            continue;
        if (value == nullptr)
            return true;
        // Only digits in range are a value; anything else is left to be told of as an argument.
        const std::string_view text(value);
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
        if (digits && stringToUInt64(value) <= option.maximum) {
            this->*option.field = static_cast<unsigned>(stringToUInt64(value));
            ++at;
        }
        return true;
    }
    return false;
}

void Logger::print(unsigned lineLevel, const char* file, int line, const char* function, const char* format,
                   ...) {
    ScopedLock guard(&loggerMutex);
    if (modules.empty())
        return;
    std::string text = getTimestamp();
    text += ' ';
    text += getLevelName(lineLevel);
    text += ": ";
    // Flag 1 adds the file, 2 the line number, 4 the function, and each separator depends on what
    // follows: 7 gives "a.cpp:42,ns::f ", 3 gives "a.cpp:42 " and 5 gives "a.cpp:ns::f ".
    if (lineLevel == LOG_LEVEL_TRACE && traceFlags != 0) {
        std::string piece;
        if (traceFlags & 0x1) {
            piece += file != nullptr ? file : "";
            piece += (traceFlags & 0x6) ? ":" : " ";
        }
        if (traceFlags & 0x2) {
            piece += std::to_string(line);
            piece += (traceFlags & 0x4) ? "," : " ";
        }
        if (traceFlags & 0x4) {
            piece += shortFunctionName(function);
            piece += ' ';
        }
        piece.resize(std::min(piece.size(), maxTraceChars));
        text += piece;
    }
    std::string message;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        appendFormatted(message, format, args);
        va_end(args);
    }
    if (!message.empty()) {
        if (message.back() == '\n')
            message.pop_back();
        // Text from outside (a server's reply, a file name) can neither end a record early nor forge
        // the next one: one record, one line.
        platform::appendEscaped(text, message);
        text += '\n';
    }
    // The level goes along because a sink may filter by it, as the event log sink does.
    for (const auto& entry : modules)
        entry.second->write(text, lineLevel);
}

// An unlisted level gives an empty name, so print then writes the timestamp, a blank and the
// colon.
std::string Logger::getLevelName(unsigned value) {
    switch (value) {
    case LOG_LEVEL_ERROR:
        return "ERROR";
    case LOG_LEVEL_WARNING:
        return "WARNING";
    case LOG_LEVEL_INFO:
        return "INFO";
    case LOG_LEVEL_DEBUG:
        return "DEBUG";
    case LOG_LEVEL_TRACE:
        return "TRACE";
    default:
        return "";
    }
}

std::string Logger::getTimestamp() {
    const time_t now = static_cast<time_t>(platform::Clock::current().wallSeconds());
    struct tm local {};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Finds the end of the name first, then walks back to its start. "int ns::Box<A, 4>::get(int)
// const" ends before the first parenthesis outside brackets, and the blank inside <A, 4> is
// skipped on the way back, giving ns::Box<A, 4>::get.
std::string Logger::shortFunctionName(const char* function) {
    if (function == nullptr)
        return std::string();
    std::string_view text(function);
    text = text.substr(0, text.find(" [with ")); // template arguments of an instantiation

    // The end of the name is the opening of the parameter list.
    const std::size_t keyword = findOperatorKeyword(text);
    std::size_t end = std::string_view::npos;
    if (keyword != std::string_view::npos) {
        // An operator's own symbols, such as < or (), would mislead the bracket count, so the
        // search starts after the 8 letters of the keyword: "bool F::operator()(int)" ends at the
        // second opening parenthesis.
        std::size_t from = keyword + 8;
        if (text.substr(from, 2) == "()")
            from += 2;
        end = text.find('(', from);
    } else {
        int depth = 0;
        for (std::size_t i = 0; i < text.size() && end == std::string_view::npos; ++i) {
            if (text[i] == '<')
                ++depth;
            else if (text[i] == '>')
                depth = std::max(depth - 1, 0);
            else if (text[i] == '(' && depth == 0)
                end = i;
        }
    }
    // No parameter list: the name runs to the end of the text.
    if (end == std::string_view::npos)
        end = text.size();

    // Its start follows the last blank (or pointer mark) of the return type outside template brackets.
    std::size_t start = 0;
    int depth = 0;
    // Starting at the keyword keeps the blank in "operator bool" part of the name.
    for (std::size_t i = keyword != std::string_view::npos ? keyword : end; i > 0; --i) {
        const char c = text[i - 1];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            depth = std::max(depth - 1, 0);
        } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
            start = i;
            break;
        }
    }
    std::string name(text.substr(start, end - start));
    replaceAll("{anonymous}::", name, "");
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}
