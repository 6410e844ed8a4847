#pragma once

#include <string>
#include <vector>

// A sync server names at most a plain file name in the program's own log folder (%TEMP%): alone,
// or after "%TEMP%\" as the program sends its own. The answer is that file in the stored form,
// "%TEMP%\<name>", when it does not exist yet or is one of the files the program logs to already
// (ownLogFiles, stored form); "" for anything else, which keeps the local file: no folder, no
// variable, no existing file the program did not make for its logs.
std::string receivedLogFile(const std::string& received, const std::vector<std::string>& ownLogFiles);
