#pragma once

#include <string>

class ArchiveCopy;

// Writes the sealed copy to folder/name: into a new file (O_EXCL, 0600) at a name nobody can
// predict, renamed over whatever stood at the name only when complete and on disk, so a link
// there is replaced, never followed. False, with nothing of the copy left, when any step fails.
bool installArchive(const ArchiveCopy& copy, const std::string& folder, const std::string& name);
