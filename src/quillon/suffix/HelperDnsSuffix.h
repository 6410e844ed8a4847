#pragma once

#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <string>

// DNS suffixes: the machine's search list ("SearchList" under HELPER_TCPIP_KEY), the record of
// what the service put in front of it ("SearchList" under HELPER_NETWORK_KEY), and the resolver's
// own search line, which carries the suffix for the system's lookups. Runs on the event-loop thread.

constexpr const char* HELPER_TCPIP_KEY = "SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters";
constexpr const char* HELPER_SEARCH_LIST_VALUE = "SearchList";

// Request handlers of HELPER_MSG_ADD_DNS_SUFFIX and HELPER_MSG_REMOVE_DNS_SUFFIX.
int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);
int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// What putting a suffix first came to: Unchanged when it was there already or the list would
// pass its limit; Failed when it is not a DNS name, the list is too long to be read, or a write
// failed. *lastResult receives the last write's result.
enum class DnsSuffixAdded { Written, Unchanged, Failed };
DnsSuffixAdded helper_dns_suffix_put_first(const char* suffix, int* lastResult);
// 0 when the suffix was put first or nothing had to be done; -1 when it failed.
int helper_address_add_dns_suffix(const char* suffix, int* lastResult);
// 0 when the recorded text was taken out of the list; 1 when there was no record or it was not in
// the list; -1 when a write failed (the record then stays).
int helper_address_remove_dns_suffix(int* lastResult);

// The resolver configuration file the suffix goes into; "" puts back /etc/resolv.conf.
void helper_dns_suffix_set_resolver(const std::string& path);
