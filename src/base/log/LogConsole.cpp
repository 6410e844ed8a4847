/*
 * Writes finished log lines to the stream the console opener gives, flushing each; with no stream
 * they are dropped.
 */
#include "base/log/LogConsole.h"

#include "platform/system/Console.h"

LogConsole::LogConsole() : stream(platform::Console::open()) {}

LogConsole::~LogConsole() {
    if (stream != nullptr)
        std::fclose(stream);
}

void LogConsole::write(const std::string& line, unsigned) {
    if (stream == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}
