#pragma once

// What the driver daemon adds to the answer of an IOCTL_CMD_GET_POLICY_INFO whose output has room
// for it (exactly PolicyInfo::SIZE + ROOM): after the record, the image its process runs, read by
// the daemon as root, since the controller runs as a member who may not look into other users'
// processes. Little-endian: {u64 the process's start time, 32 lower-case hexadecimal digits of the
// image's MD5, u16 path length, the path's bytes}. A record without a process, or one whose image
// the daemon could not read, comes alone. The driver builds never add it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct PolicyProcessImage {
    static constexpr uint32_t DIGEST_LENGTH = 32;
    static constexpr uint32_t MAX_PATH_LENGTH = 4096;
    static constexpr uint32_t HEADER = 8 + DIGEST_LENGTH + 2;
    static constexpr uint32_t ROOM = HEADER + MAX_PATH_LENGTH;

    uint64_t startTime = 0;
    std::string md5;
    std::string path;

    bool operator==(const PolicyProcessImage&) const = default;

    // Appends it; false, nothing appended, when a field does not fit the layout.
    bool append(std::vector<uint8_t>& out) const;
    // Exactly one image: none when the bytes hold anything else (an empty path or one with a zero
    // byte, a digest that is not lower-case hexadecimal, a length the bytes do not have).
    static std::optional<PolicyProcessImage> read(std::span<const uint8_t> in);
};
