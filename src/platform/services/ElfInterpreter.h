#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The program interpreter (PT_INTERP) that an ELF file names, read as the kernel reads it to load
// the file. 0; 2 when the file cannot be opened; 193 (ERROR_BAD_EXE_FORMAT) when it is no ELF file
// of this machine's class or names no interpreter.
uint32_t elfInterpreter(const std::string& path, std::string& interpreter);

} // namespace platform
