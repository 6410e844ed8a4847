#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StartupActions;

// How the log was set up at start.
struct LogSetup {
    unsigned level = 0;
    // The name written back to the registry: "-log-file", else the stored one, else the default.
    std::string fileName;
    // The file the log goes to, expanded; empty when no place could be written.
    std::string filePath;
    unsigned sizeMegabytes = 0;
    // For each argument, whether the logger took it (an option of its own or the value after one).
    std::vector<bool> taken;
};

// The file size the log uses for the "-log-size" value: 1 to 20 megabytes as given, else 5.
unsigned logFileMegabytes(uint32_t configuredSize);

// Sets the logger's level from the registry and the "-log-" options of the arguments (all of
// them, the program's path included), writes level and file name back, and attaches the file
// sink "file". A file that cannot be written moves to the same base name in the private temporary
// folder (its "low" folder at low integrity); when that fails too, one message box says so and
// the program logs to no file.
LogSetup setUpLogging(const std::vector<std::string>& arguments, bool lowIntegrity, StartupActions& actions);
