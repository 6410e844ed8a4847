#pragma once

#include <string>

// The logger takes its own options from the command line; until quillon_log_setup, errors are
// logged whatever level was given.
void quillon_log_take_options(int argc, const char* const* argv);

// The log of every start of the program, after the logger took its own options: the file named by
// "-log-file", else the stored "LogFile", else quillon_default_log_file(); the level of
// "-log-level", else the stored "LogLevel", else 1. Both are applied and stored for later starts.
void quillon_log_setup();

// The machine's state folder's "debug-quillon.txt": written by root alone, so nobody can plant a
// link there that the service would follow.
std::string quillon_default_log_file();
