#pragma once

// Policy routing that delivers the packets of one firewall mark to this machine itself, whatever
// their destination: a rule "fwmark M lookup T" and, in table T, a local default route over the
// loopback interface. This is how locally sent datagrams reach a transparent socket (tproxy).

#include <cstdint>

namespace platform {

// Adds the rule and the route; an existing rule or route of the same kind counts as added. 0 or
// the errno of the failing step (the rule is taken away again when the route cannot be added).
int addMarkToLocalRouting(uint32_t mark, uint32_t table);
// Takes every rule of that mark and table away and flushes the table's local default route;
// also what a new process does about one a killed one left.
void removeMarkToLocalRouting(uint32_t mark, uint32_t table);

} // namespace platform
