#pragma once

#include <cstdint>
#include <string>

// The calling process runs with administrator rights (root here).
bool isUserAdministrator();

// A running process's executable has exeName as its file name, compared ignoring case. Every
// process is looked at; those whose executable cannot be read (other users', when we are not root)
// are skipped.
bool isProcessRunning(const char* exeName);

// The full path of the program a process runs; "" when the process cannot be read (another
// user's, ended, or 0).
std::string getProcessExePath(uint32_t processId);
