#pragma once

#include <cstdint>
#include <string>

enum class LibQNChallengeResult { Answered, Upgrade, Failed };

constexpr uint32_t LIBQN_PROTOCOL_VERSION = 0x01000000;

// Reads the service's challenge frame and writes the answer frame (SHA-1 over the nonce and the
// shared secret) into out; the secret comes from secretFile ("" = the service's setting, else its
// default location). Upgrade when the service speaks another version. Failures are logged.
LibQNChallengeResult libqn_answer_challenge(const uint8_t* frame, uint32_t length,
                                            const std::string& secretFile, uint8_t* out, uint32_t capacity,
                                            uint32_t* outLength);
