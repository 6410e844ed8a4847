#pragma once

// What a process runs, read through /proc/<pid>/exe, which opens the image the process runs even
// after its file was replaced or removed. Only a reader allowed to look into the process (its own
// user, or root) learns anything.

#include <cstdint>
#include <optional>
#include <string>

struct RunningImage {
    uint64_t startTime = 0; // the process's, which tells it from a later one given its pid
    std::string path;
    std::string md5; // 32 lower-case hexadecimal characters
};

// The path /proc gives of the program the process runs, not looked at; "" when it cannot be read or
// the file was removed.
std::string runningImageLink(uint32_t processId);
// The path of the program the process runs; "" when it cannot be read, or names no longer that
// file: a replaced or removed file, or another file here than the process runs, which any user can
// arrange with a mount in a namespace of his own.
std::string runningImagePath(uint32_t processId);
// The MD5 of the image the process runs, whatever now lies at its path; "" when it cannot be read.
std::string runningImageDigest(uint32_t processId);
// Start time, path and digest, all read of one and the same process; none when any cannot be.
std::optional<RunningImage> readRunningImage(uint32_t processId);
