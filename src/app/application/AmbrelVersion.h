#pragma once

#include <string>
#include <vector>

// The program's version block, from build constants: the values the desktop program reads of
// its own file on the system it was designed for.
namespace ambrel_version {

constexpr const char* kProductName = "Ambrel";
constexpr const char* kProductVersion = "9.1.0";
constexpr const char* kBuildNumber = "355353";
// Empty in a 32-bit edition; this program is built for 64-bit systems only.
constexpr const char* kEdition = "64-bit";

// "major.minor.build.revision", also readable from the executable's file by
// platform::readFileVersion.
std::string fileVersion();

// The start-up banner's lines, each a log record of its own (the log escapes a line feed):
// "== Launched <product> (<pid>), Version <version>, <edition>, Build <build>," and " on <system> ==".
std::vector<std::string> banner(int processId, const std::string& systemDescription);

} // namespace ambrel_version
