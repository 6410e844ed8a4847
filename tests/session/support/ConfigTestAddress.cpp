/*
 * Parses dotted IPv4 text with inet_pton and fails the running test, quoting the text, unless it
 * is a valid address.
 */
#include "session/support/ConfigTestAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>

uint32_t ip(const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return address.s_addr;
}
