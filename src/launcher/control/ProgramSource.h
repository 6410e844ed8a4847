#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What a launch needs of the check program: the verified program unpacked where nothing but this
// launch can change it.
struct PreparedProgram {
    // 0, or the launcher string to show in a box (20002, 20004, 20005) when there is no program.
    unsigned error = 0;
    // The program to start, with error 0.
    std::string program;
};

// Prepares the program of a client name from the Access Point host:port (protocol "https").
using ProgramSource = std::function<PreparedProgram(const std::string& clientName, const std::string& host,
                                                    uint16_t port, const std::string& protocol)>;
