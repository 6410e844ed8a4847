#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>

// A dotted address in network order, read by the C library so that the expectations do not lean
// on the reader under test.
uint32_t ip(const char* text);
