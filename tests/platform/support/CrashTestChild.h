#pragma once

#include <string>
#include <vector>

// The crashing program beside the test programs (platform/programs/CrashTestChild.cpp).
namespace crashtest {

struct CrashTestRun {
    int status = 0;                 // as waitpid gives it
    std::vector<std::string> dumps; // what it left in its dump folder
};

// Runs it to its end with a fresh dump folder under AMBREL_ROOT. gdb "" makes normal dumps; mode
// "one" or "two".
CrashTestRun runCrashTestChild(const std::string& gdb, const std::string& mode);
std::string crashTestChildPath();
std::vector<std::string> filesIn(const std::string& folder);
std::string fileText(const std::string& path);

} // namespace crashtest
