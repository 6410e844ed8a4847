#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// Stands for a file's version resource (VS_FIXEDFILEINFO's file version). Our programs carry it as
// the text kFileVersionMarker followed by "major.minor.build.revision" and a NUL, anywhere in the
// file (a constant string kept by the linker); the first such text counts.
constexpr const char* kFileVersionMarker = "AmbrelFileVersion=";

struct FixedFileVersion {
    uint32_t fileVersionMS = 0; // major << 16 | minor
    uint32_t fileVersionLS = 0; // build << 16 | revision
};

// False with errno: the file cannot be read (its errno), or holds no well-formed version (ENODATA).
bool readFileVersion(const std::string& path, FixedFileVersion& out);

// The stamp's four numbers as written, each up to 4294967295: a build number need not fit the 16
// bits of a fixed file version (ours does not). Arrays compare part by part, as versions do.
// False with errno as readFileVersion.
using VersionStamp = std::array<uint32_t, 4>;
bool readVersionStamp(const std::string& path, VersionStamp& out);
// "a.b.c.d", as a stamp is written.
std::string versionText(const VersionStamp& version);

} // namespace platform
