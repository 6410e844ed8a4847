#pragma once

#include "sysint/quillon/LibQNSettings.h"

#include <cstdint>
#include <string>

enum class LibQNChallengeResult { Answered, Upgrade, Failed };

constexpr uint32_t LIBQN_PROTOCOL_VERSION = 0x01000000;

// Reads the service's challenge frame and writes the answer frame (SHA-1 over the nonce and the
// shared secret) into out; the secret comes from the settings' file ("" = the service's setting,
// else its default location). Upgrade when the service speaks another version. Failures are
// logged, and so is why a secret file was not used.
LibQNChallengeResult libqn_answer_challenge(const uint8_t* frame, uint32_t length,
                                            const LibQNSettings& settings, uint8_t* out, uint32_t capacity,
                                            uint32_t* outLength);
