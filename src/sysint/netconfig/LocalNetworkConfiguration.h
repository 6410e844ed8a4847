#pragma once

#include "platform/netconfig/NetConfig.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The program's own IPv4 configuration work, used in place of the privileged service when the
// program runs with administrator rights, and by the DNS proxy for its local-address questions.
// Records go under the service's key in the service's form, so either side releases what the other
// added. Plain functions without state; they neither log nor throw.

// The host's IPv4 addresses (network order) in the resolver's order: 0, or a Winsock error.
using HostResolver = std::function<uint32_t(const std::string& host, std::vector<uint32_t>& addresses)>;
uint32_t resolveHostAddresses(const std::string& host, std::vector<uint32_t>& addresses);

// The computer's address table; false when it cannot be read.
bool getLocalAddressTable(std::vector<platform::Ipv4AddressEntry>& table);
// The address, in host order, is on an interface.
bool isLocalAddress(uint32_t hostOrderAddress);
// The address, in network order, is some network's directed broadcast.
bool isLocalBroadcastAddress(uint32_t address);
// The mask (network order) the service derives from an address.
uint32_t deriveNetworkMask(uint32_t address);
// -1 when the address overlaps a local network; 0 when it is free, already on an interface, or
// the table cannot be read.
int isAddressInUse(uint32_t address);
// -1 when the host cannot be resolved or one of its addresses lies in the address's derived
// network; else 0.
int isServerOnSameNetwork(const std::string& host, uint32_t address,
                          const HostResolver& resolver = resolveHostAddresses);
// Adds the address with its derived mask on the interface toward the first of the host's
// addresses that has one, and records it: 0, or -1 with the last error in error.
int assignAddress(const std::string& host, uint32_t address, uint32_t& error,
                  const HostResolver& resolver = resolveHostAddresses);
void recordAddress(uint32_t address, uint32_t nteContext);
// Deletes a recorded address and its record.
void releaseAddress(uint32_t address);

// Puts the suffix first in the machine's search list and records it; true when written, false
// when it was there already, the list would pass its limit, or nothing could be written.
bool addSearchListSuffix(const std::string& suffix);
// Takes the recorded suffix out of the search list and deletes the record.
void removeSearchListSuffix();
// Cuts the text, as whole entries, out of the search list.
void removeFromSearchList(const std::string& text);
// The suffix record, then every recorded address and every value of the record key.
void releaseAllRecorded();
