#pragma once

#include <cstdint>
#include <list>
#include <string>

// An Access Point the driver controller lets through untouched: its end-point, and the checksum of
// the local Access Point program that may run on this machine. Shared by the configurations that
// name it; it lives while one of their keys remains.
struct AccessPointEntry {
    std::list<uint32_t> keys;
    std::string checksum; // MD5, upper-case hexadecimal
    uint32_t address = 0; // host order
    uint16_t port = 0;
};
