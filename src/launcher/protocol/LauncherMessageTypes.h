#pragma once

#include <cstdint>

// The message types of the launcher protocol between the launcher and the endpoint-check program.
// A frame is the type (2 bytes), the body length (4 bytes), both big-endian, and the body text.
constexpr uint16_t LAUNCHER_MSG_END = 0;
constexpr uint16_t LAUNCHER_MSG_POLICY = 1;
constexpr uint16_t LAUNCHER_MSG_POLICY_REQUEST = 2;
constexpr uint16_t LAUNCHER_MSG_CHALLENGE = 3;
constexpr uint16_t LAUNCHER_MSG_CHALLENGE_REQUEST = 4;
constexpr uint16_t LAUNCHER_MSG_SCAN_RESULT = 5;
constexpr uint16_t LAUNCHER_MSG_SCAN_RESULT_ALT = 12;
constexpr uint16_t LAUNCHER_MSG_SHUTDOWN = 13;
constexpr uint16_t LAUNCHER_MSG_USER_AGENT = 17;
constexpr uint16_t LAUNCHER_MSG_USER_AGENT_REQUEST = 18;

constexpr uint32_t kLauncherHeaderSize = 6;
