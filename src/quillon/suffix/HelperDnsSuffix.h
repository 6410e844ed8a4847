#pragma once

#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <string>

// The service's DNS suffix requests: the suffix goes in and comes out as DnsSuffixEdit.h does it.
// A suffix belongs to the client processes it was added for: only they take it out, and it goes
// when they have all ended, and at the service's stop. Runs on the event-loop thread.

// Request handlers of HELPER_MSG_ADD_DNS_SUFFIX and HELPER_MSG_REMOVE_DNS_SUFFIX.
int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);
int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// Module functions: the start watches again each recorded suffix whose client still runs (a
// service killed and started again leaves it in use) and takes out the others; the end takes out
// every one.
int helper_dns_suffix_init();
void helper_dns_suffix_fini();

// 0 when the suffix was put first or nothing had to be done; -1 when it failed.
int helper_address_add_dns_suffix(const char* suffix, int* lastResult);
// helper_dns_suffix_undo, and the suffix's owners are no longer watched once it is out.
int helper_dns_suffix_take_out(const std::string& suffix, int* lastResult);
