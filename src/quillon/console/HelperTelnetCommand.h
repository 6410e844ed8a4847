#pragma once

#include <string>

// Runs one console command line and returns its answer without the closing CR LF ("" for none).
// mayChange: the peer may use "set" (root). quit is set for "quit" and "bye".
std::string helper_telnet_execute(const std::string& command, bool mayChange, bool* quit);

// The help block, lines separated by CR LF, the last one without.
const char* helper_telnet_help();
