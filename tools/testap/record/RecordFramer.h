#pragma once

#include "testap/record/ApRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// QRTP framing of the Access Point side: records of channel 0 travel bare (type, u16 length,
// payload), records of any other channel inside an envelope (5, u16 inner length + 5, u16 channel,
// type, u16 inner length, payload). Writing is static; reading is incremental over the bytes
// received so far, so a record may arrive in any number of pieces.
class RecordFramer {
public:
    enum class Status { Record, NeedMore, Malformed };

    static size_t maxPayload(uint16_t channel) { return channel == 0 ? kMaxBarePayload : kMaxChannelPayload; }

    // Appends the framed record to out. A DATA payload longer than one record goes out as several
    // DATA records on the same channel, as the client does; any other over-long payload is refused
    // (false, out unchanged).
    static bool frame(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length,
                      std::vector<uint8_t>& out);
    static std::vector<uint8_t> frame(const ApRecord& record);

    void append(const uint8_t* data, size_t length);
    // The next complete record. Malformed input (a length over the limits, an envelope whose outer
    // length is not its inner length + 5, an envelope on channel 0 or inside an envelope) cannot
    // be resynchronised: the status stays Malformed and error() says why.
    Status next(ApRecord& record);
    const std::string& error() const { return problem; }
    // Bytes received and not yet handed out as records.
    size_t buffered() const { return input.size() - start; }

private:
    static void frameOne(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length,
                         std::vector<uint8_t>& out);
    Status fail(std::string why);

    std::vector<uint8_t> input;
    size_t start = 0; // first byte of input not yet consumed
    std::string problem;
};

} // namespace testap
