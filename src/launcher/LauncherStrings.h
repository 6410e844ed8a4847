#pragma once

#include <string>

// The launcher's texts in the program's string table (data/stringtable-1033.txt), by id.
namespace launcher {

constexpr unsigned kStringLogFileFailed = 9209; // formatted with the log file's path
constexpr unsigned kStringCaption = 20001;      // caption of every launcher message box
constexpr unsigned kStringChecksumFetchFailed = 20002;
constexpr unsigned kStringLocalChecksumFailed = 20003;
constexpr unsigned kStringDownloadFailed = 20004;
constexpr unsigned kStringExtractFailed = 20005;
constexpr unsigned kStringBindFailed = 20006;
constexpr unsigned kStringResultNotSent = 20007;
constexpr unsigned kStringProgramRunning = 20008;
constexpr unsigned kStringProgramNotRunning = 20009;

// The text of a launcher string without arguments, "" when the table lacks it (9209 takes the
// path: FormatResourceString).
std::string launcherString(unsigned id);

} // namespace launcher
