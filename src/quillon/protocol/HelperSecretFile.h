#pragma once

#include <cstdint>
#include <string>

// The shared secret that the service and its client both hold, and never send: 20 letters in a
// file. The challenge's answer is SHA-1 over its nonce and then the secret.

constexpr uint32_t HELPER_NONCE_SIZE = 20;
constexpr uint32_t HELPER_SECRET_SIZE = 20;

// The default location of the secret's file.
std::string quillon_default_secret_file();
// The file named, or the default location when none is named.
std::string helper_secret_file_path(const std::string& named);

// Whose file may hold the secret: root's, or also the calling user's (the service, and tests).
enum class HelperSecretOwner { Root, RootOrSelf };
// The secret a file holds (trailing line end ignored), taken only from a regular file of a trusted
// owner that group and others cannot write, never through a symbolic link. 1 read, 0 no such
// file, -1 refused with the reason in why.
int helper_util_read_secret_file(const std::string& path, HelperSecretOwner owner,
                                 uint8_t secret[HELPER_SECRET_SIZE], std::string* why);
