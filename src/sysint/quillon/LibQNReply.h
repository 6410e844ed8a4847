#pragma once

#include <cstdint>
#include <string>

// The head of every reply of the service: the request's id and its status.
struct LibQNReply {
    uint32_t id = 0;
    uint32_t status = 0;
};

// False for a frame the codec refuses (logged).
bool libqn_read_reply(const uint8_t* frame, uint32_t length, LibQNReply& reply);
// The third u32 of a reply longer than 14 bytes (the acquire's error code); false when absent.
bool libqn_reply_code(const uint8_t* frame, uint32_t length, uint32_t& code);
// The text that follows the status (the execute's error text); false when absent.
bool libqn_reply_text(const uint8_t* frame, uint32_t length, std::string& text);
