#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>

// A dotted address in network order, read by the C library so that the expectations do not lean
// on the reader under test.
inline uint32_t ip(const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return address.s_addr;
}
