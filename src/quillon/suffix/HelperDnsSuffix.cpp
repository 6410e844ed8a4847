/*
 * Serves the requests to add and remove a DNS suffix and ties each recorded suffix to the
 * processes that asked for it. A handler reads the frame, checks ownership against the
 * connection's holders, edits the suffix and replies with a status. Removal on request, at the end
 * of the last owner and after a failed watch all run through helper_dns_suffix_take_out, which
 * keeps the edit and the watches in step.
 */
#include "quillon/suffix/HelperDnsSuffix.h"

#include "base/log/Logger.h"
#include "quillon/address/HelperAddress.h"
#include "quillon/address/HelperOwner.h"
#include "quillon/address/HelperOwnerRecord.h"
#include "quillon/protocol/DnsSuffixEdit.h"
#include "quillon/protocol/DnsSuffixRecord.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/suffix/DnsSuffixOwners.h"

#include <vector>

namespace {

constexpr uint32_t kFailure = 0xFFFFFFFFu;

// An add also returns 0 when nothing had to be done, so the add handler asks here whether there is
// a record before it gives the suffix owners.
bool recorded(const char* suffix) {
    DnsSuffixRecord record;
    return helper_dns_suffix_record_read(suffix, record);
}

void ownerEnded(const std::string& suffix) {
    int lastResult = 0;
    helper_dns_suffix_take_out(suffix, &lastResult);
}

struct SuffixRequest {
    uint32_t requestId = 0;
    const char* suffix = nullptr;
};

// The request id comes before the suffix in the frame. A reader exception leaves from here, before
// the handler has changed anything.
SuffixRequest readRequest(const uint8_t* frame, uint32_t length) {
    QRTPMessage request(frame, length);
    SuffixRequest read;
    request.readInt32(&read.requestId);
    request.readString(&read.suffix);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", request.type(),
           static_cast<int>(read.requestId));
    return read;
}

} // namespace

int helper_address_add_dns_suffix(const char* suffix, int* lastResult) {
    return helper_dns_suffix_put_first(suffix, lastResult) == DnsSuffixAdded::Failed ? -1 : 0;
}

int helper_dns_suffix_take_out(const std::string& suffix, int* lastResult) {
    // The owners are dropped only after a successful undo; if it fails, those still running stay
    // watched and keep their claim.
    const int result = helper_dns_suffix_undo(suffix, lastResult);
    if (result == 0)
        helper_dns_suffix_owners_drop(suffix);
    return result;
}

int helper_dns_suffix_init() {
    // Set before any watch is resumed, so that the end of a resumed owner finds its callback.
    helper_dns_suffix_owners_on_end(ownerEnded);
    const HelperOwnerRecords owners = helper_owner_records_read(HELPER_SUFFIX_OWNER_KEY);
    HelperOwnerNames kept;
    for (const DnsSuffixRecord& record : helper_dns_suffix_records()) {
        const auto found = owners.find(record.suffix);
        if (found != owners.end() && helper_dns_suffix_owners_resume(record.suffix, found->second)) {
            kept.insert(record.suffix);
            continue;
        }
        int lastResult = 0;
        helper_dns_suffix_take_out(record.suffix, &lastResult);
    }
    helper_owner_records_keep(HELPER_SUFFIX_OWNER_KEY, kept);
    return 0;
}

void helper_dns_suffix_fini() {
    int lastResult = 0;
    helper_address_remove_dns_suffix(&lastResult);
    helper_dns_suffix_owners_clear();
}

int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: ACQUIRE DN: %s", request.suffix);
    const std::vector<int> holders = helper_owner_holders(connection);
    uint32_t status = kFailure;
    int lastResult = 0;
    // A suffix nobody owns passes this check, so the first client can add it; later ones must
    // share a holder with its owners.
    if (!helper_dns_suffix_owned_by(request.suffix, holders)) {
        LOG_AT(1, "DNS SUFFIX: %s BELONGS TO ANOTHER CLIENT", request.suffix);
    } else if (helper_address_add_dns_suffix(request.suffix, &lastResult) == 0) {
        status = 0;
        // A suffix that nothing would take out while the service runs is not left in.
        if (recorded(request.suffix) && !helper_dns_suffix_owners_add(request.suffix, holders)) {
            // The status returns to failure whether or not this succeeds, as the client did not
            // get a lasting suffix.
            helper_dns_suffix_take_out(request.suffix, &lastResult);
            status = kFailure;
        }
    }
    LOG_AT(3, "CMD: ADD DNS SUFFIX %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}

int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: RELEASE DN: %s", request.suffix);
    uint32_t status = kFailure;
    int lastResult = 0;
    // One owner is enough: with owners 100 and 200, a request from 100 takes the suffix out and
    // ends both watches.
    if (!helper_dns_suffix_owned_by(request.suffix, helper_owner_holders(connection)))
        LOG_AT(1, "DNS SUFFIX: %s BELONGS TO ANOTHER CLIENT", request.suffix);
    else if (helper_dns_suffix_take_out(request.suffix, &lastResult) == 0)
        status = 0;
    LOG_AT(3, "CMD: RELEASE DN %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}
