#pragma once

#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <string>

// DNS suffixes: the machine's search list ("SearchList" under HELPER_TCPIP_KEY) and the resolver's
// own search line, which carries a suffix for the system's lookups, with a record of each suffix the
// service added (DnsSuffixRecord.h) so that exactly that comes out again and what the machine had
// stays. A suffix belongs to the client processes it was added for: only they take it out, and it
// goes when they have all ended, and at the service's stop. Runs on the event-loop thread.

constexpr const char* HELPER_TCPIP_KEY = "SYSTEM\\CurrentControlSet\\services\\Tcpip\\Parameters";
constexpr const char* HELPER_SEARCH_LIST_VALUE = "SearchList";

// Request handlers of HELPER_MSG_ADD_DNS_SUFFIX and HELPER_MSG_REMOVE_DNS_SUFFIX.
int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);
int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// Module functions: both take out every recorded suffix (one left by a service that ended without
// its stop belongs to no client any more).
int helper_dns_suffix_init();
void helper_dns_suffix_fini();

// What putting a suffix first came to: Unchanged when the service had added it already, or the
// machine had it and the list would not change; Failed when it is not a DNS name, the list is too
// long to be read, or a write failed (what was written stays recorded for the removal).
// *lastResult receives the last write's result.
enum class DnsSuffixAdded { Written, Unchanged, Failed };
DnsSuffixAdded helper_dns_suffix_put_first(const char* suffix, int* lastResult);
// 0 when the suffix was put first or nothing had to be done; -1 when it failed.
int helper_address_add_dns_suffix(const char* suffix, int* lastResult);
// Takes out what the addition of the suffix put in: 0 done, 1 no record of it, -1 a write failed
// (the record then stays).
int helper_dns_suffix_take_out(const std::string& suffix, int* lastResult);
// Takes out every recorded suffix: 0 done, 1 none was recorded, -1 a write failed.
int helper_address_remove_dns_suffix(int* lastResult);

// The resolver configuration file the suffix goes into; "" puts back /etc/resolv.conf.
void helper_dns_suffix_set_resolver(const std::string& path);
