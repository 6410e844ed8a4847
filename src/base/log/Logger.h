#pragma once

#include "base/threads/ScopedLock.h"
#include "base/threads/StaticMutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LogModule;

constexpr unsigned LOG_LEVEL_ERROR = 1;
constexpr unsigned LOG_LEVEL_WARNING = 2;
constexpr unsigned LOG_LEVEL_INFO = 3;
constexpr unsigned LOG_LEVEL_DEBUG = 4;
constexpr unsigned LOG_LEVEL_TRACE = 5;

// The process-wide logger: formats each line once and hands it to its sinks in ascending order of
// their names. Every operation takes the logger mutex, which is re-entrant and never destroyed, so
// statements may log from any thread, from inside other guarded sections and from static
// destructors.
class Logger {
public:
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    static StaticMutex* getMutex();
    static Logger* getInstance();
    // Deletes the instance and its sinks; a later getInstance makes a fresh, unconfigured one.
    static void releaseInstance();

    void setLevel(unsigned value);
    unsigned getLevel();
    void setMask(unsigned value);
    unsigned getMask();
    void setTraceFlags(unsigned value);
    unsigned getTraceFlags();
    void setFileSize(uint32_t value);
    uint32_t getFileSize();
    void setFileName(const std::string& value);
    std::string getFileName();

    // Takes ownership of the module in every case: stores it under the name, deleting one stored
    // there before; deletes it at once for an empty name. A null module removes (and deletes) the
    // one of that name.
    void addModule(const std::string& name, LogModule* module);
    LogModule* getModule(const std::string& name);
    std::string getLastModuleName();
    void enableConsole(bool enable);
    void enableEventLog(bool enable);

    // The "-log-" options, matched without regard to case anywhere in the arguments. Gives, for
    // each argument, whether the logger took it: an option, or the value that followed one and was
    // accepted (a value out of range is not taken).
    std::vector<bool> parseOptions(int argc, const char* const* argv);

    // Writes one line to every sink; the caller has tested level and mask. The message is escaped
    // (platform::appendEscaped: \\, \n, \r, \t, and \xNN for controls and invalid UTF-8; one final line
    // feed is dropped), so a record is one line whatever text from outside it holds. The function may be a
    // compiler's full signature: it is cut down to its qualified name when a line shows it. Never
    // pass text from outside as the format; use "%s".
    __attribute__((format(printf, 6, 7))) void print(unsigned level, const char* file, int line,
                                                     const char* function, const char* format, ...);

    static std::string getLevelName(unsigned level);
    static std::string getTimestamp(); // local time as "YYYY-MM-DDThh:mm:ssZ"
    // "void ns::Class::method(int) const" -> "ns::Class::method"; a name without a signature is
    // returned as it is.
    static std::string shortFunctionName(const char* function);

private:
    struct NumericOption {
        const char* name;
        uint64_t maximum;
        unsigned Logger::*field;
    };
    static const NumericOption numericOptions[4];

    Logger() = default;
    // One of the numeric options: its value, when accepted, is taken and at moves onto it.
    bool parseNumericOption(const std::string& argument, const char* value, int& at);
    void removeModule(const std::string& name);

    std::map<std::string, LogModule*> modules;
    unsigned level = 0;
    unsigned mask = 0xffff;
    unsigned traceFlags = 0;
    uint32_t fileSize = 0;
    std::string fileName;
    std::string lastModuleName;
};

// The logging statements. The format must be a string literal (text from outside goes through
// "%s"); the arguments are evaluated only when the line is written.
#define LOG_STATEMENT_(test, lvl, fmt, ...)                                                                  \
    do {                                                                                                     \
        ScopedLock logLock_(Logger::getMutex());                                                             \
        Logger* const logger_ = Logger::getInstance();                                                       \
        const unsigned logLevel_ = static_cast<unsigned>(lvl);                                               \
        if ((test) && logger_->getLevel() >= logLevel_)                                                      \
            logger_->print(logLevel_, __FILE__, __LINE__, __PRETTY_FUNCTION__,                               \
                           "" fmt __VA_OPT__(, ) __VA_ARGS__);                                               \
    } while (false)

// Any level, 0 included; written whenever the mask is non-zero.
#define LOG_AT(level, fmt, ...) LOG_STATEMENT_(logger_->getMask() != 0, level, fmt __VA_OPT__(, ) __VA_ARGS__)
// Written only when the mask holds one of the category bits.
#define LOG_CATEGORY(bits, level, fmt, ...)                                                                  \
    LOG_STATEMENT_((logger_->getMask() & static_cast<unsigned>(bits)) != 0, level,                           \
                   fmt __VA_OPT__(, ) __VA_ARGS__)

#define LOG_ERROR(fmt, ...) LOG_AT(LOG_LEVEL_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARNING(fmt, ...) LOG_AT(LOG_LEVEL_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INFO(fmt, ...) LOG_AT(LOG_LEVEL_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DEBUG(fmt, ...) LOG_AT(LOG_LEVEL_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_TRACE(fmt, ...) LOG_AT(LOG_LEVEL_TRACE, fmt __VA_OPT__(, ) __VA_ARGS__)
