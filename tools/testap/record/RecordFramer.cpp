/*
 * Translates between records and the byte stream in both directions. Writing appends to a vector
 * of the caller and keeps no state. Reading alternates append(), which adds bytes to input, with
 * next(), which takes one record off the front and can be repeated until it gives NeedMore. start
 * marks how far input is used up, and a non-empty problem stops reading for good.
 */
#include "testap/record/RecordFramer.h"

#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPWriter.h"

#include <algorithm>

namespace testap {

namespace {
constexpr size_t kEnvelopedHeader = kRecordHeader + kEnvelopeHead;
} // namespace

void RecordFramer::frameOne(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length,
                            std::vector<uint8_t>& out) {
    // The header is written apart and the payload appended: growing out by resize would first
    // zero every byte the payload then overwrites.
    uint8_t header[kEnvelopedHeader];
    const size_t headerLength = channel == 0 ? kRecordHeader : kEnvelopedHeader;
    QRTPWriter writer(header, static_cast<uint32_t>(headerLength));
    if (channel != 0) {
        writer.writeUInt8(record::kChannel);
        // The outer length also counts the inner header: 4 payload bytes give 9 here and 4 below.
        // The largest payload, 16373, gives 16378, which is the bare limit.
        writer.writeUInt16(static_cast<uint16_t>(length + kEnvelopeHead));
        writer.writeUInt16(channel);
    }
    writer.writeUInt8(type);
    writer.writeUInt16(static_cast<uint16_t>(length));
    out.insert(out.end(), header, header + headerLength);
    if (length > 0)
        out.insert(out.end(), payload, payload + length);
}

bool RecordFramer::frame(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length,
                         std::vector<uint8_t>& out) {
    const size_t limit = maxPayload(channel);
    if (length > limit && type != record::kData)
        return false;
    // The loop runs at least once, so an empty payload still gives a record. On channel 1, 20000
    // bytes of DATA go out as 16373 and 3627.
    size_t done = 0;
    do {
        const size_t chunk = std::min(limit, length - done);
        frameOne(channel, type, payload + done, chunk, out);
        done += chunk;
    } while (done < length);
    return true;
}

// A refused payload gives an empty vector, since nothing was appended to out.
std::vector<uint8_t> RecordFramer::frame(const ApRecord& record) {
    std::vector<uint8_t> out;
    frame(record.channel, record.type, record.payload.data(), record.payload.size(), out);
    return out;
}

void RecordFramer::append(const uint8_t* data, size_t length) {
    if (start > 0 && start == input.size()) {
        input.clear();
        start = 0;
    }
    input.insert(input.end(), data, data + length);
}

// next() takes a non-empty problem as the failed state, so why must not be empty.
RecordFramer::Status RecordFramer::fail(std::string why) {
    problem = std::move(why);
    return Status::Malformed;
}

RecordFramer::Status RecordFramer::next(ApRecord& record) {
    if (!problem.empty())
        return Status::Malformed;
    const size_t available = buffered();
    if (available < kRecordHeader)
        return Status::NeedMore;
    const uint8_t* head = input.data() + start;
    QRTPReader reader(head, static_cast<int32_t>(std::min(available, kEnvelopedHeader)));
    const uint8_t type = reader.readUInt8();
    const size_t length = reader.readUInt16();
    if (length > kMaxBarePayload)
        return fail("record length " + std::to_string(length) + " above " + std::to_string(kMaxBarePayload));
    uint16_t channel = 0;
    uint8_t innerType = type;
    size_t headerLength = kRecordHeader;
    if (type == record::kChannel) {
        if (length < kEnvelopeHead)
            return fail("envelope length " + std::to_string(length) + " below " +
                        std::to_string(kEnvelopeHead));
        if (available < kEnvelopedHeader)
            return Status::NeedMore;
        channel = reader.readUInt16();
        innerType = reader.readUInt8();
        const size_t innerLength = reader.readUInt16();
        if (innerLength + kEnvelopeHead != length)
            return fail("envelope length " + std::to_string(length) + " is not inner length " +
                        std::to_string(innerLength) + " + 5");
        if (channel == 0)
            return fail("envelope on channel 0");
        if (innerType == record::kChannel)
            return fail("envelope inside an envelope");
        headerLength = kEnvelopedHeader;
    }
    // In an envelope an outer length of 9 leaves 9 - 5 = 4 payload bytes; for a bare record
    // nothing is taken off.
    const size_t payloadLength = length - (headerLength - kRecordHeader);
    // start has not moved yet, so the next call parses the same header again once more bytes are
    // in.
    if (available < headerLength + payloadLength)
        return Status::NeedMore;
    // The caller's record is touched only once all its bytes are there. The payload must be copied
    // before the erase below, which moves the bytes head points to.
    record.channel = channel;
    record.type = innerType;
    record.payload.assign(head + headerLength, head + headerLength + payloadLength);
    start += headerLength + payloadLength;
    // Drop consumed bytes once they outweigh what is left, so the buffer stays small.
    if (start > input.size() / 2) {
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    return Status::Record;
}

} // namespace testap
