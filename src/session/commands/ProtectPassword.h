#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes a protected password may take.
constexpr size_t kProtectedPasswordCapacity = 2048;

// Seals a password for the calling user the way the remote-desktop client reads it from its
// connection file: password is the UTF-16 text with its terminating zero (units counts it), the
// sealed bytes go to out (at most kProtectedPasswordCapacity) and their number to *outLength.
// This platform has no such data-protection service, so it fails (false, *outLength 0) and the
// file carries an empty password, which the client takes as "ask the user".
bool protectPassword(const char16_t* password, size_t units, uint8_t* out, size_t* outLength);
