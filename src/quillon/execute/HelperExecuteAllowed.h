#pragma once

#include <string>
#include <vector>

// Which command lines a client may have the service run as root. Membership of the client group is
// no proof of anything: a member can start the real client program with code of his own loaded into
// it. So only what the machine's administrator listed runs: HKLM "Software\Tarnhollow\Quillon",
// REG_MULTI_SZ "AllowedCommands", one command line per string, split like a request's. Its first
// word is the program's absolute path; every other word is one argument, where "*" stands for any
// one whole argument. A request matches when its program is written exactly as listed and every
// argument matches, with as many arguments as the entry has. The one command allowed unlisted is the
// installed client program's own update, "CLIENT -postupgrade3 CLIENT * *" (CLIENT: the "ClientProgram"
// setting as it is on disk), while that program and its folder are root's alone: the program checks
// the update key's signature itself.

constexpr const char* HELPER_EXECUTE_ALLOWED_VALUE = "AllowedCommands";

// The listed commands, each split into words; none when the value is missing or not a
// REG_MULTI_SZ. Read at every request, so a change needs no restart.
std::vector<std::vector<std::string>> helper_execute_allowed_commands();

bool helper_execute_matches(const std::vector<std::string>& pattern,
                            const std::vector<std::string>& arguments);

// True when the arguments may run; otherwise false with why, for the log.
bool helper_execute_allowed(const std::vector<std::string>& arguments, std::string* why);
