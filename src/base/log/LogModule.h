#pragma once

#include <string>

// A sink of the logger. The logger calls write with its mutex held, so a sink is never written by
// two threads at once and needs no lock of its own.
class LogModule {
public:
    virtual void write(const std::string& line, unsigned level) = 0;
    virtual ~LogModule() = default;
};
