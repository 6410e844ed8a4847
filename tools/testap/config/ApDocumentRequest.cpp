/*
 * Splits a request's payload into strings and judges its layout by their number and by whether the
 * last one was terminated.
 */
#include "testap/config/ApDocumentRequest.h"

#include "testap/record/ApRecord.h"
#include "testap/record/ApRecords.h"

namespace testap {

ApDocumentRequest ApDocumentRequest::parse(uint8_t type, const std::vector<uint8_t>& payload) {
    ApDocumentRequest request;
    request.type = type;
    bool terminated = false;
    const std::vector<std::string> strings = payloadStrings(payload, &terminated);
    // Strings are taken over even when the layout is wrong, so callers must look at wellFormed;
    // connection and channel stay 0 here.
    if (!strings.empty())
        request.name = strings[0];
    if (strings.size() > 1)
        request.userAgent = strings[1];
    // The closing byte 1 of a configuration request reads as a last, unterminated string.
    if (type == record::kConfigRequest)
        request.wellFormed = !terminated && strings.size() == 3 && strings[2] == "\x01";
    else
        request.wellFormed = type == record::kFileRequest && terminated && strings.size() == 2;
    return request;
}

} // namespace testap
