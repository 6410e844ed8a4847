#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system keeps OS errors as the Windows error numbers its code compares (2, 5, 183, 10035 ...).
// errno values are translated here; an errno that has no Windows counterpart is kept losslessly as an
// application-defined code (bit 29 set, the errno in the low bits), so its text can still be told.

constexpr uint32_t kApplicationErrorFlag = 0x20000000;

uint32_t windowsErrorFromErrno(int error);

// The calling thread's last OS error (errno) as a Windows error number.
uint32_t lastError();

// The errno behind a Windows error number, 0 when the number has none.
int errnoFromWindowsError(uint32_t code);

// The message text of a Windows error number: the C library's text for the errno behind it, our own
// short text for the few numbers no errno stands for (registry and privilege results), "" when the
// number is unknown.
std::string windowsErrorMessage(uint32_t code);

} // namespace platform
