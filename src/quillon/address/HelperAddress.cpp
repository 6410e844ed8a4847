#include "quillon/address/HelperAddress.h"

#include "base/log/Logger.h"
#include "quillon/address/HelperAddressWatch.h"
#include "quillon/address/HelperOwner.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/suffix/HelperDnsSuffix.h"

#include <unistd.h>

#include <vector>

namespace {

constexpr uint32_t kFailure = 0xFFFFFFFFu;

void octetsOf(uint32_t address, unsigned short octets[4]) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    for (int i = 0; i < 4; ++i)
        octets[i] = bytes[i];
}

// True when no client owns the address, or its owner holds the requesting connection. An address
// nobody watches (the main program's own, added without the service) is anyone's to release.
bool ownedBy(uint32_t address, const std::vector<int>& holders) {
    const ProcessWatch* watch = helper_address_watch_of(address);
    return watch == nullptr || helper_owner_holds(holders, watch->processId);
}

void unwatchAndRemove(ProcessWatch* watch) {
    const uint32_t nteContext = watch->nteContext;
    const uint32_t address = watch->address;
    helper_address_unwatch_entry(watch);
    helper_address_remove(nteContext, address);
}

// The pidfd of the process an address is acquired for, or -1 (*errorCode set for a clash): the
// process must hold the requesting connection, and an address it takes must not be another's.
int openOwner(const ClientConnection* connection, uint32_t processId, uint32_t address, uint32_t* errorCode) {
    // Opened before the holders are read, so the id names that process and no later one.
    const int process = helper_owner_open(processId);
    const std::vector<int> holders = helper_owner_holders(connection);
    if (process < 0 || !helper_owner_holds(holders, processId)) {
        LOG_AT(1, "ADDRESS: PROCESS %u DOES NOT HOLD THE CLIENT'S CONNECTION", processId);
    } else if (!ownedBy(address, holders)) {
        LOG_AT(1, "ADDRESS: ACQUIRED IP ADDRESS HAVE A CONFLICT");
        *errorCode = HELPER_ERROR_ADDRESS_CONFLICT;
    } else {
        // The owner asks again: its earlier watch goes, the address is added afresh.
        if (ProcessWatch* earlier = helper_address_watch_of(address))
            unwatchAndRemove(earlier);
        return process;
    }
    if (process >= 0)
        close(process);
    return -1;
}

} // namespace

int helper_address_init() {
    while (ProcessWatch* watch = helper_address_watch_first())
        helper_address_unwatch_entry(watch);
    helper_address_resume_recorded();
    return helper_dns_suffix_init();
}

void helper_address_fini() {
    // Every watch ends here, whether or not its record can still be read.
    while (ProcessWatch* watch = helper_address_watch_first())
        unwatchAndRemove(watch);
    helper_address_release_recorded();
    helper_dns_suffix_fini();
}

int helper_acquire(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage request(frame, length);
    uint32_t requestId = 0;
    uint32_t server = 0;
    uint32_t address = 0;
    uint32_t processId = 0;
    request.readInt32(&requestId);
    request.readInt32(&server);
    request.readInt32(&address);
    request.readInt32(&processId);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", request.type(),
           static_cast<int>(requestId));

    uint32_t status = kFailure;
    uint32_t errorCode = 0;
    char text[HELPER_ADDRESS_TEXT_SIZE];
    if (!helper_address_text(address, text)) {
        LOG_AT(1, "ADDRESS: COULD NOT CONVERT ADDRESS TO STRING");
        return helper_acquire_reply(requestId, status, errorCode, connection);
    }
    unsigned short a[4];
    unsigned short s[4];
    octetsOf(address, a);
    octetsOf(server, s);
    LOG_AT(4, "CMD: ACQUIRE IP: %hu.%hu.%hu.%hu, AP: %hu.%hu.%hu.%hu", a[0], a[1], a[2], a[3], s[0], s[1],
           s[2], s[3]);

    // A multicast (class D) or reserved (class E) address is no host's own: put on an adapter it
    // would only take part in the machine's multicast routing.
    if (a[0] >= 224) {
        LOG_AT(1, "ADDRESS: %s IS A MULTICAST OR RESERVED ADDRESS (REFUSED)", text);
        errorCode = HELPER_ERROR_ADDRESS_NOT_ASSIGNED;
        return helper_acquire_reply(requestId, status, errorCode, connection);
    }
    const int process = openOwner(connection, processId, address, &errorCode);
    if (process < 0)
        return helper_acquire_reply(requestId, status, errorCode, connection);

    int assigned = 0;
    int lastResult = 0;
    if (helper_address_used(address, &assigned) != 0 && assigned == 0) {
        close(process);
        LOG_AT(1, "ADDRESS: ACQUIRED IP ADDRESS HAVE A CONFLICT");
        errorCode = HELPER_ERROR_ADDRESS_CONFLICT;
    } else {
        // Already on an adapter: removed when a record of it exists, and added afresh below.
        if (assigned != 0)
            helper_address_release(address);
        if (helper_address_conflict(address, server) != 0) {
            LOG_AT(1, "ADDRESS: ACQUIRED IP HAVE AN OVERLAPPING IP WITH THE ADAPTER");
            errorCode = HELPER_ERROR_ADDRESS_CONFLICT;
            close(process);
        } else if (helper_address_assign(&lastResult, server, address, processId, process) != 0) {
            LOG_AT(1, "ADDRESS: COULD NOT ASSIGN CURRENT IP TO THE ADAPTER");
            errorCode = HELPER_ERROR_ADDRESS_NOT_ASSIGNED;
        } else {
            status = 0;
        }
    }
    LOG_AT(3, "CMD: ACQUIRE IP %s %s", text, status == 0 ? "SUCCESS" : "FAILED");
    return helper_acquire_reply(requestId, status, errorCode, connection);
}

int helper_release(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage request(frame, length);
    uint32_t requestId = 0;
    uint32_t address = 0;
    request.readInt32(&requestId);
    request.readInt32(&address);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", request.type(),
           static_cast<int>(requestId));
    uint32_t status = kFailure;
    if (!ownedBy(address, helper_owner_holders(connection)))
        LOG_AT(1, "ADDRESS: THE IP ADDRESS BELONGS TO ANOTHER CLIENT");
    else if (helper_address_release(address) == 0)
        status = 0;
    unsigned short a[4];
    octetsOf(address, a);
    LOG_AT(3, "CMD: RELEASE IP: %hu.%hu.%hu.%hu, %s", a[0], a[1], a[2], a[3],
           status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(requestId, status, connection);
}

int helper_acquire_reply(uint32_t requestId, uint32_t status, uint32_t errorCode,
                         ClientConnection* connection) {
    QRTPMessage reply(HELPER_MSG_REPLY);
    reply.writeInt32(requestId).writeInt32(status);
    if (errorCode != 0)
        reply.writeInt32(errorCode);
    return helper_client_reply(reply.data(), reply.length(), connection);
}

int helper_address_reply(uint32_t requestId, uint32_t status, ClientConnection* connection) {
    return helper_command_reply_status(requestId, status, connection);
}
