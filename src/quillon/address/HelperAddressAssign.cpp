/*
 * Puts an address on the adapter that leads to a server, and takes it away again. Assigning finds
 * the interface, adds the address, stores its context in the registry, hands the pidfd to a watch
 * and then records the owner; a watch that fails undoes the earlier steps. Release starts from the
 * stored context, deletes the address and drops the watch last. The undo and the release share one
 * removal function.
 */
#include "quillon/address/HelperAddress.h"

#include "base/log/Logger.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/registry/Registry.h"
#include "quillon/address/HelperAddressWatch.h"
#include "quillon/address/HelperOwnerRecord.h"
#include "quillon/protocol/HelperProperty.h"

#include <unistd.h>

#include <optional>

namespace {

constexpr int kFailed = -1;

} // namespace

// The pidfd belongs to this function until helper_address_watch takes it, so each return before
// that call closes it. On success *lastResult ends as 1, the watch's own result, while the
// function returns 0.
int helper_address_assign(int* lastResult, uint32_t server, uint32_t address, uint32_t processId,
                          int process) {
    char text[HELPER_ADDRESS_TEXT_SIZE];
    if (!helper_address_text(address, text)) {
        close(process);
        *lastResult = kFailed;
        return -1;
    }
    const uint32_t mask = helper_address_mask(address);

    int interfaceIndex = 0;
    uint32_t error = platform::bestInterface(server, interfaceIndex);
    *lastResult = static_cast<int>(error);
    if (error != 0) {
        LOG_AT(1, "ADDRESS: COULD NOT GET BEST INTERFACE FOR %s, (%d)", text, static_cast<int>(error));
        close(process);
        return -1;
    }
    uint32_t nteContext = 0;
    error = platform::addIpAddress(address, mask, interfaceIndex, nteContext);
    *lastResult = static_cast<int>(error);
    if (error != 0) {
        LOG_AT(1, "ADDRESS: COULD NOT ASSIGN %s TO ADAPTER, (%d)", text, static_cast<int>(error));
        close(process);
        return -1;
    }
    *lastResult =
        helper_property_set(HELPER_NETWORK_KEY, text, platform::REG_DWORD, &nteContext, sizeof nteContext);
    // Not fatal: the watch keeps the context as well, so the address can still be deleted when the
    // process ends.
    if (*lastResult != 0)
        LOG_AT(2, "ADDRESS: COULD NOT STORE %s IN REGISTRY", text);
    // Read before the watch is made, because a watch that fails closes the pidfd.
    const std::optional<HelperOwnerIdentity> owner = helper_owner_identity(processId, process);
    *lastResult = helper_address_watch(processId, process, address, nteContext);
    if (*lastResult == 0) {
        // Nothing would ever take an unwatched address away while the service runs.
        LOG_AT(2, "ADDRESS: FAILED TO ADD PROCESS WATCH");
        // Takes the registry record away too. The failed watch has already closed the pidfd, so it
        // must not be closed again here.
        helper_address_remove(nteContext, address);
        return -1;
    }
    // Without it a start after a crash takes the address away, as from a client that has ended.
    if (owner)
        helper_owner_record_write(HELPER_ADDRESS_OWNER_KEY, text, {*owner});
    return 0;
}

// Leaves the watch to the caller. A table that cannot be read gives -1 and counts as still
// assigned, so the records stay; a record that cannot be deleted is logged, and the address still
// counts as gone.
bool helper_address_remove(uint32_t nteContext, uint32_t address) {
    const uint32_t error = platform::deleteIpAddress(nteContext, address);
    if (error != 0) {
        LOG_AT(2, "ADDRESS: COULD NOT DELETE IP ADDRESS, (%d)", static_cast<int>(error));
        // Someone else may have taken it away already; only the table can tell.
        if (helper_address_present(address) != 0)
            return false;
    }
    char text[HELPER_ADDRESS_TEXT_SIZE];
    if (!helper_address_text(address, text)) {
        LOG_AT(2, "ADDRESS: COULD NOT CONVERT IP ADDRESS TO STRING");
        return true;
    }
    if (helper_property_del(text) != 0)
        LOG_AT(2, "ADDRESS: FAILED TO REMOVE NTE ENTRY FROM REGISTRY");
    helper_owner_record_write(HELPER_ADDRESS_OWNER_KEY, text, {});
    return true;
}

int helper_address_release(uint32_t address) {
    char text[HELPER_ADDRESS_TEXT_SIZE];
    if (!helper_address_text(address, text)) {
        LOG_AT(1, "ADDRESS: COULD NOT CONVERT IP ADDRESS TO STRING");
        return -1;
    }
    uint32_t type = 0;
    uint32_t nteContext = 0;
    uint32_t size = sizeof nteContext;
    // A value of another type or size counts as no record, so no deletion is tried with a doubtful
    // context.
    if (helper_property_get(HELPER_NETWORK_KEY, text, &type, &nteContext, &size) != 0 ||
        type != platform::REG_DWORD || size != sizeof nteContext) {
        LOG_AT(1, "ADDRESS: COULD NOT READ THE SETTINGS FROM REGISTRY");
        return -1;
    }
    // A failed deletion keeps the record and the watch, so that a retry can still find them.
    if (!helper_address_remove(nteContext, address)) {
        LOG_AT(1, "ADDRESS: %s IS STILL ASSIGNED", text);
        return -1;
    }
    if (helper_address_unwatch(nteContext, address) == 0)
        LOG_AT(2, "ADDRESS: FAILED TO DELETE PROCESS WATCH");
    return 0;
}
