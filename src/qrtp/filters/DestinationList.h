#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/Destination.h"

#include <cstdint>
#include <list>
#include <string>

// The destination ranges a dynamic TCP or UDP tunnel serves, in insertion order; lookups return
// the first match. Not locked itself: the owning tunnel calls it under its own lock.
class DestinationList {
public:
    static constexpr uint32_t OVERLAP_ERROR = 5030129;

    // Completes the destination (a last address or port of 0 becomes the first) and appends it.
    // An overlapping range of another resource (name compared without case) throws Ezo 5030129
    // and adds nothing; an overlapping range of the same resource shares its confirm flag.
    void add(const CountedPtr<Destination>& destination);
    // The first destination overlapping the ranges (network-order addresses); null when none.
    CountedPtr<Destination> findOverlapping(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom,
                                            uint16_t portTo) const;
    // The first destination containing the address (network order) and port; null when none.
    CountedPtr<Destination> find(uint32_t ip, uint16_t port) const;
    // Takes off the first destination with these bounds and exactly this host name (a last
    // address or port of 0 matches any) and returns it, so the tunnel can close what it served;
    // null when none.
    CountedPtr<Destination> remove(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                                   const std::string& hostName);

    const std::list<CountedPtr<Destination>>& getEntries() const { return entries; }

private:
    std::list<CountedPtr<Destination>> entries;
};
