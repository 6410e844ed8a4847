#pragma once

#include <string>
#include <vector>

// The crashing program beside the test programs (platform/programs/CrashTestChild.cpp).
namespace crashtest {

// Runs it to its end: its wait status. gdb "" makes normal dumps; mode "one" or "two".
int runCrashTestChild(const std::string& folder, const std::string& gdb, const std::string& mode);
std::string crashTestChildPath();
std::vector<std::string> filesIn(const std::string& folder);
std::string fileText(const std::string& path);

} // namespace crashtest
