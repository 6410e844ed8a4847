#pragma once

// The descriptors that came with one control request, the daemon's until that request has been
// served. Only an activation names an event, and only one it carries: each eventfd among them
// becomes an event in the connection's handle table for that one request, and its handle is closed
// after it (the core keeps a reference of the event an activation took). Whatever else came is
// closed unread, so what a controller sends never piles up in the daemon.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/object/HandleTable.h"

#include <cstdint>
#include <vector>

namespace zoclientd {

class CarriedEvents {
public:
    // firstNumber: the number the connection gives the first of them (the n-th descriptor passed on
    // a connection is event n, refused ones counted too).
    CarriedEvents(std::vector<int> descriptors, uint64_t firstNumber);
    // Closes the handles made and every descriptor not taken.
    ~CarriedEvents();
    CarriedEvents(const CarriedEvents&) = delete;
    CarriedEvents& operator=(const CarriedEvents&) = delete;

    // Makes each eventfd an event with a handle in the table, and closes the other descriptors.
    void adopt(kshim::HandleTable& table);
    // The handle of the event the number names; 0 when it names none of those adopted.
    kshim::HANDLE handleOf(uint64_t number) const;

private:
    std::vector<int> descriptors;
    const uint64_t firstNumber;
    kshim::HandleTable* table = nullptr;
    // One per descriptor, 0 for one that is no eventfd.
    std::vector<kshim::HANDLE> handles;
};

} // namespace zoclientd
