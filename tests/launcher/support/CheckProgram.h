#pragma once

#include <string>

// The test check program (built beside the test programs) and the archive the Access Point serves
// it in.
namespace checkprogram {

std::string path();

// Writes a zip archive to archive with the program as ProbexWindows/ProbexWindows.exe and, when
// script is not empty, the script beside it; true when python's zipfile wrote it.
bool pack(const std::string& archive, const std::string& script);

// Packs the program with its script as folder/ProbexWindows.exe and unpacks that into folder/run as
// the launcher does; the unpacked program's path, "" when either step failed.
std::string install(const std::string& folder, const std::string& script);

// The lines of a transcript the program wrote, "" when there is none.
std::string transcript(const std::string& file);

} // namespace checkprogram
