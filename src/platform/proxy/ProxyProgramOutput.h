#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs a program (no shell; argv[0] looked up in PATH) and collects what it writes to its standard
// output, at most outputLimit bytes. A program still running after timeLimitMs is killed. True when
// it ended by itself with exit code 0.
bool runProgramForOutput(const std::vector<std::string>& argv, int timeLimitMs, size_t outputLimit,
                         std::string& output);

} // namespace platform
