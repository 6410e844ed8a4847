#pragma once

#include <cstdint>

// Frame types of the service protocol: the reply, and the requests a client sends.
constexpr uint8_t HELPER_MSG_REPLY = 0x07;
constexpr uint8_t HELPER_MSG_INSTALL_DRIVER = 0x40;
constexpr uint8_t HELPER_MSG_NOP = 0x41;
constexpr uint8_t HELPER_MSG_FLUSH = 0x42;
constexpr uint8_t HELPER_MSG_ACQUIRE_IP = 0x43;
constexpr uint8_t HELPER_MSG_RELEASE_IP = 0x44;
constexpr uint8_t HELPER_MSG_EXECUTE = 0x45;
constexpr uint8_t HELPER_MSG_CHALLENGE = 0x46;
constexpr uint8_t HELPER_MSG_CHALLENGE_RESPONSE = 0x47;
constexpr uint8_t HELPER_MSG_ADD_DNS_SUFFIX = 0x48;
constexpr uint8_t HELPER_MSG_REMOVE_DNS_SUFFIX = 0x49;
