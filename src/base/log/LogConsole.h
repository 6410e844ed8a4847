#pragma once

#include "base/log/LogModule.h"

#include <cstdio>

// Writes each line to the console (standard error on this platform).
class LogConsole : public LogModule {
public:
    LogConsole();
    ~LogConsole() override;
    LogConsole(const LogConsole&) = delete;
    LogConsole& operator=(const LogConsole&) = delete;

    void write(const std::string& line, unsigned level) override;

private:
    std::FILE* stream;
};
