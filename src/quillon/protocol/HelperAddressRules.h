#pragma once

#include <cstdint>

// What the service and the in-process path agree on about a client's virtual address: the network
// it stands for, and the text that names its record under HELPER_NETWORK_KEY. Addresses are u32
// values in network order, as the protocol carries them.

constexpr unsigned HELPER_ADDRESS_TEXT_SIZE = 16;

// "%hu.%hu.%hu.%hu", first octet first; false when it does not fit.
bool helper_address_text(uint32_t address, char text[HELPER_ADDRESS_TEXT_SIZE]);
// The mask (network order) that stands for the client network's own, derived from the address.
uint32_t helper_address_mask(uint32_t address);
