#pragma once

// A stop of the system. The kernel halts on these faults; the shim throws, so that a test can
// show that a fault is caught, and an uncaught one ends the process as a halt would.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kshim {

constexpr uint32_t IRQL_NOT_GREATER_OR_EQUAL = 0x09;
constexpr uint32_t IRQL_NOT_LESS_OR_EQUAL = 0x0A;
constexpr uint32_t SPIN_LOCK_ALREADY_OWNED = 0x0F;
constexpr uint32_t SPIN_LOCK_NOT_OWNED = 0x10;
constexpr uint32_t NO_MORE_IRP_STACK_LOCATIONS = 0x35;
constexpr uint32_t MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44;
constexpr uint32_t BAD_POOL_CALLER = 0xC2;
constexpr uint32_t DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4;
constexpr uint32_t REFERENCE_BY_POINTER = 0x18;

class BugCheck : public std::logic_error {
public:
    BugCheck(uint32_t code, const std::string& what) : std::logic_error(what), code_(code) {}
    uint32_t code() const { return code_; }

private:
    uint32_t code_;
};

[[noreturn]] void KeBugCheckEx(uint32_t code, const std::string& what);

} // namespace kshim
