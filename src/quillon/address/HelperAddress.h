#pragma once

#include "quillon/protocol/HelperAddressRules.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>

// The address module: puts the virtual address an Access Point assigned to a client on the adapter
// toward that Access Point, keeps a record of it under HELPER_NETWORK_KEY (named by the address's
// text, holding its NTE context) and watches the client process. Runs on the event-loop thread.
// Addresses are u32 values in network order, as the protocol carries them.

constexpr uint32_t HELPER_ERROR_ADDRESS_CONFLICT = 5030160;
constexpr uint32_t HELPER_ERROR_ADDRESS_NOT_ASSIGNED = 5030167;

// Module functions, also of the DNS suffixes (HelperDnsSuffix.h). The start watches again the
// recorded addresses and suffixes whose clients still run (a service killed and started again
// leaves them in use) and releases the others; the end releases every one.
int helper_address_init();
// Removes every watched address, with the watch's own data, and ends every watch.
void helper_address_fini();

// Request handlers of HELPER_MSG_ACQUIRE_IP and HELPER_MSG_RELEASE_IP.
int helper_acquire(const uint8_t* frame, uint32_t length, ClientConnection* connection);
int helper_release(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// 1 when the address is on an adapter (*assigned set to 1) or overlaps one, or when the address
// table cannot be read; 0 when it is free.
int helper_address_used(uint32_t address, int* assigned);
// 1 when the server lies in the address's derived network, else 0.
int helper_address_conflict(uint32_t address, uint32_t server);
// 1 when the address is on an adapter now, 0 when not, -1 when the table cannot be read.
int helper_address_present(uint32_t address);

// Adds the address toward the server, records it and watches the process (its pidfd, which this
// takes over); 0 added, -1 not (an address whose watch cannot be set is taken away again).
// *lastResult receives the result of each step in turn.
int helper_address_assign(int* lastResult, uint32_t server, uint32_t address, uint32_t processId,
                          int process);
// Deletes a recorded address. 0 when it is gone and its record and watch with it; -1 when no
// record can be read or the address is still there (the record then stays, for a retry).
int helper_address_release(uint32_t address);
// Deletes every address recorded under HELPER_NETWORK_KEY and its record (one the system no longer
// has loses its record too); for the service's end, when no client owns any.
void helper_address_release_recorded();
// For the service's start: an address whose recorded owner still runs (HelperOwnerRecord.h), and
// that is still on an adapter, is watched again for it; every other one is released.
void helper_address_resume_recorded();
// Deletes the address that a context names and, once it is gone, its record; true when gone.
bool helper_address_remove(uint32_t nteContext, uint32_t address);

int helper_acquire_reply(uint32_t requestId, uint32_t status, uint32_t errorCode,
                         ClientConnection* connection);
int helper_address_reply(uint32_t requestId, uint32_t status, ClientConnection* connection);
