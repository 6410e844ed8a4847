// The test Access Point's record reader, fed the input in pieces: however the bytes are cut, the
// same records come out, and framed again they give back the bytes they were read from.
#include "FuzzSupport.h"

#include "testap/record/RecordFramer.h"

using testap::ApRecord;
using testap::RecordFramer;

namespace {

struct Outcome {
    std::vector<ApRecord> records;
    RecordFramer::Status last = RecordFramer::Status::NeedMore;
    std::string error;
    size_t buffered = 0;
};

// Takes every record the framer has; stops at NeedMore or Malformed.
void drain(RecordFramer& framer, Outcome& outcome) {
    ApRecord record;
    while ((outcome.last = framer.next(record)) == RecordFramer::Status::Record) {
        FUZZ_CHECK(record.payload.size() <= RecordFramer::maxPayload(record.channel));
        FUZZ_CHECK(record.channel == 0 || record.type != testap::record::kChannel);
        outcome.records.push_back(record);
    }
    outcome.error = framer.error();
    outcome.buffered = framer.buffered();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t maxPiece = input.ConsumeIntegralInRange<size_t>(1, 300);
    const std::vector<std::vector<uint8_t>> pieces = splitIntoPieces(input, maxPiece);
    RecordFramer framer;
    Outcome cut;
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& piece : pieces) {
        framer.append(piece.data(), piece.size());
        all.insert(all.end(), piece.begin(), piece.end());
        drain(framer, cut);
    }
    RecordFramer wholeFramer;
    wholeFramer.append(all.data(), all.size());
    Outcome whole;
    drain(wholeFramer, whole);
    FUZZ_CHECK(whole.records == cut.records && whole.last == cut.last && whole.error == cut.error);
    FUZZ_CHECK(whole.buffered == cut.buffered);
    FUZZ_CHECK((cut.last == RecordFramer::Status::Malformed) == !cut.error.empty());

    std::vector<uint8_t> framed;
    for (const ApRecord& record : cut.records) {
        const std::vector<uint8_t> one = RecordFramer::frame(record);
        framed.insert(framed.end(), one.begin(), one.end());
    }
    // A record is never split on the way in, so framing it again gives exactly its bytes.
    FUZZ_CHECK(framed.size() + cut.buffered == all.size());
    FUZZ_CHECK(std::equal(framed.begin(), framed.end(), all.begin()));
    return 0;
}
