#pragma once

#include "driver/common/PolicyInfo.h"

#include <string>

// The controller's DEBUG lines, written only when the log mask holds kDriverControllerLogBit.
constexpr unsigned kDriverControllerLogBit = 0x20;

// Logs a request or answer: protocol, direction and decision, then both ends with their rewrites.
void dumpPolicyInfo(const char* step, const PolicyInfo& record);

// "a.b.c.d" of an address in host order.
std::string dottedAddress(uint32_t address);
