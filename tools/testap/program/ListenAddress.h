#pragma once

#include <cstdint>
#include <string>

namespace testap {

// Reads "ADDR:PORT" as the testap program takes it on its command line: ADDR a dotted IPv4
// address, PORT from 0 to 65535. False, with address and port unchanged, for anything else.
bool parseListenAddress(const std::string& text, std::string& address, uint16_t& port);

} // namespace testap
