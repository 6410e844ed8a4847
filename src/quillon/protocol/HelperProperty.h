#pragma once

#include <cstdint>

// Values under HKEY_LOCAL_MACHINE. 0 on success, -1 on failure (logged).
constexpr const char* HELPER_QUILLON_KEY = "Software\\Tarnhollow\\Quillon";
constexpr const char* HELPER_NETWORK_KEY = "Software\\Tarnhollow\\Ambrel\\Network";
// The machine's DNS settings, whose search list the service and the in-process path change.
constexpr const char* HELPER_TCPIP_KEY = "SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters";
constexpr const char* HELPER_SEARCH_LIST_VALUE = "SearchList";

// The caller gives the buffer size in *size and receives the type and the size read.
int helper_property_get(const char* key, const char* name, uint32_t* type, void* data, uint32_t* size);
int helper_property_set(const char* key, const char* name, uint32_t type, const void* data, uint32_t size);
// True when the value is there; nothing is logged either way.
bool helper_property_exists(const char* key, const char* name);
// Deletes a value of the network key only (the address and suffix records).
int helper_property_del(const char* name);
