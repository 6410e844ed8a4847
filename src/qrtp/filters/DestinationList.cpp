/*
 * Keeps a tunnel's destinations in the order they were added and searches them from the front, so
 * the earlier entry wins where two ranges overlap. add() completes open ends before storing, which
 * the lookups and remove() rely on.
 */
#include "qrtp/filters/DestinationList.h"

#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"

void DestinationList::add(const CountedPtr<Destination>& destination) {
    destination->complete();
    CountedPtr<Destination> existing =
        findOverlapping(destination->ipFrom, destination->ipTo, destination->portFrom, destination->portTo);
    if (!existing.isNull()) {
        // The throw comes before push_back, so the list stays as it was, though the caller's
        // destination has already been completed.
        if (compareNoCase(existing->hostName, destination->hostName) != 0)
            throw Ezo(OVERLAP_ERROR);
        // When the flags differ, one of them is true, and the stricter setting wins for both.
        // Otherwise the answer would depend on which of the two entries a lookup meets first.
        if (existing->confirm != destination->confirm) {
            existing->confirm = true;
            destination->confirm = true;
        }
    }
    entries.push_back(destination);
}

CountedPtr<Destination> DestinationList::findOverlapping(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom,
                                                         uint16_t portTo) const {
    // The same reading of an open end as when adding.
    Destination wanted(ipFrom, ipTo, portFrom, portTo, std::string(), false);
    wanted.complete();
    for (const CountedPtr<Destination>& entry : entries) {
        if (entry->overlaps(wanted.ipFrom, wanted.ipTo, wanted.portFrom, wanted.portTo))
            return entry;
    }
    return CountedPtr<Destination>();
}

CountedPtr<Destination> DestinationList::find(uint32_t ip, uint16_t port) const {
    for (const CountedPtr<Destination>& entry : entries) {
        if (entry->contains(ip, port))
            return entry;
    }
    return CountedPtr<Destination>();
}

CountedPtr<Destination> DestinationList::remove(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom,
                                                uint16_t portTo, const std::string& hostName) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Destination& d = **it;
        // Here a last address or port of 0 is a wildcard, unlike in findOverlapping(), where it
        // means the first one. The host name must match in case too, although add() compares names
        // without case.
        if (d.ipFrom == ipFrom && (ipTo == 0 || d.ipTo == ipTo) && d.portFrom == portFrom &&
            (portTo == 0 || d.portTo == portTo) && d.hostName == hostName) {
            // This copy keeps the destination alive once erase() has dropped the list's own
            // pointer.
            CountedPtr<Destination> removed = *it;
            entries.erase(it);
            return removed;
        }
    }
    return CountedPtr<Destination>();
}
