// test-label: unit
// Reading a buffer through ByteBufferInputInterface, as the message catalogue is read.
#include "session/load/ByteBufferInputInterface.h"
#include "base/text/ByteBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs one reader through an ordered list of reads, where each result depends on what the earlier
// steps consumed, and checks an empty buffer separately.
struct ReadStep {
    int count;
    int result;
    std::string bytes;
};

TEST(ByteBufferInputInterface, ReadsWhatIsLeftThenEnds) {
    const std::string text = "5030001 one\n";
    ByteBuffer buffer(text.data(), static_cast<int>(text.size()));
    ByteBufferInputInterface input(&buffer);
    // The text has 12 bytes: 4 are taken, a request for 100 gets the 8 left, and the next gets 0.
    // A negative count gives -1 even at the end.
    const std::vector<ReadStep> steps = {
        {-1, -1, ""}, {0, 0, ""}, {4, 4, "5030"}, {100, 8, "001 one\n"}, {4, 0, ""}, {-5, -1, ""},
    };
    for (const ReadStep& step : steps) {
        char out[128] = {};
        EXPECT_EQ(input.read(out, step.count), step.result) << step.count;
        // A result of -1 cast to size_t would be a huge length, so it is compared as empty.
        EXPECT_EQ(std::string(out, step.result > 0 ? static_cast<size_t>(step.result) : 0), step.bytes);
    }
}

TEST(ByteBufferInputInterface, EmptyBufferEndsAtOnce) {
    ByteBuffer buffer;
    ByteBufferInputInterface input(&buffer);
    char out[8];
    EXPECT_EQ(input.read(out, sizeof out), 0);
}

} // namespace
