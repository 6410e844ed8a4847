#pragma once

// MD5 digests of whole files. On failure (the file cannot be opened or read, or the digest cannot
// be computed) these give false or "", or throw Ezo 5030150 ("Could not read file") when
// throwOnError is set.

#include <chrono>
#include <cstdint>
#include <string>

bool computeFileMd5(const char* path, std::uint8_t out[16], bool throwOnError);

// 32 lower-case hexadecimal characters.
std::string computeFileMd5Hex(const char* path, bool throwOnError);
std::string& computeFileMd5Hex(std::string& out, const char* path, bool throwOnError);

// 24 Base64 characters.
std::string computeFileMd5Base64(const char* path, bool throwOnError);

// The MD5 of what the open file holds from its start, as 32 lower-case hexadecimal characters; ""
// when it cannot be read, holds more than maxBytes or is not read whole by the deadline: a file any
// user may make as large as he likes is read for no longer than its reader can spare.
std::string computeDescriptorMd5Hex(int fd, std::uint64_t maxBytes,
                                    std::chrono::steady_clock::time_point deadline);
