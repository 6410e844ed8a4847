#pragma once

#include "quillon/protocol/HelperSecretFile.h"

#include <cstdint>
#include <string>

struct HelperFileVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};

constexpr uint32_t HELPER_PATH_SIZE = 260;
constexpr const char* HELPER_BUILD_TEXT = "355353";

// The running executable's file version; 0, or -1 (logged).
int helper_util_fixver(HelperFileVersion* out);
// ((((major << 8) | minor) << 8 | build) << 8) | revision: a part above 255 spills over.
uint32_t helper_util_version_word_of(const HelperFileVersion& version);
int helper_util_version_word(uint32_t* out);
// "%hu.%hu.%hu.%hu" into out (128 bytes); null on failure.
char* helper_util_version_text(char* out);

// The path of the running executable; "" when it cannot be read.
std::string helper_util_module_file();
bool helper_util_file_exists(const char* path);
// MD5 of a file's contents; false (logged) when it cannot be read.
bool helper_util_check(const char* path, uint8_t md5[16]);
// The executable of the process that started this one, into 260 bytes.
bool helper_util_parent_file(char path[HELPER_PATH_SIZE]);

// 20 bytes from the system's cryptographic random source; 0 or -1.
int helper_util_random(uint8_t out[HELPER_NONCE_SIZE]);
// Test hook: a source used in place of the system's; null puts it back.
using HelperRandomSource = int (*)(uint8_t out[HELPER_NONCE_SIZE]);
void helper_util_set_random_source(HelperRandomSource source);

// SHA-1 over the nonce and then the secret, compared with the answer; 0 when equal, else -1.
int helper_util_check_secret(const uint8_t nonce[HELPER_NONCE_SIZE], const uint8_t answer[20]);
// The secret in force, read from the settings' file. False (logged) when the file is missing, is
// not owned by root, is writable by others or does not hold 20 letters.
bool helper_util_load_secret(uint8_t secret[HELPER_SECRET_SIZE]);
// Module init: makes a random secret file (0640, root and the client group) when there is none.
// Always 0: without a usable file (logged) the service runs and refuses every client.
int helper_secret_init();

// The system's message for a Windows error code followed by the code, as "%s (%d)", in 128 bytes.
int helper_util_error_text(int code, char out[128]);
// The text without leading and trailing runs of c.
std::string helper_util_trim(std::string text, char c);
