// test-label: unit
#include "app/download/DownloadStatusText.h"

#include "platform/http/HttpStatusListener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace platform::http_status;

// Checks the function that turns a status, a byte count and a length into the text and bar
// position shown during a download. A table gives the expected pair for each phase and for counts
// with a known length, without one, and beyond 32 bits; a status outside the table must yield no
// value.
TEST(DownloadStatusTextTest, PhasesAndReceivedCountsInSixtyFourBits) {
    constexpr uint64_t kMb = 1u << 20;
    constexpr uint64_t kGb = 1ull << 30;
    struct Case {
        uint32_t status;
        uint64_t received;
        // -1 when the length is unknown; the text then has no total.
        int64_t length;
        const char* text;
        int position;
    };
    // With a length, the position is 20 plus 80 times the received share, capped at 100: 5 of 4
    // GiB would give 120. In the last row even a 64-bit product of 2^62 and 80 would overflow, and
    // the half received still has to come out as 60.
    const Case cases[] = {
        {kResolving, 0, -1, "Resolving host name...", 0},
        {kConnecting, 0, -1, "Connecting...", 3},
        {kConnected, 0, -1, "Connected...", 7},
        {kSending, 0, -1, "Sending request...", 13},
        {kSent, 0, -1, "Waiting for response...", 17},
        {kReceived, 3 * kMb / 2, 3 * kMb, "Receiving data... 1536 of 3072 kB", 60},
        {kReceived, 3 * kMb, 3 * kMb, "Receiving data... 3072 of 3072 kB", 100},
        {kReceived, 1000 * 1024, -1, "Receiving data... 1000 kB", 20},
        {kReceived, 5 * kGb, -1, "Receiving data... 5242880 kB", 20},
        {kReceived, 0, 3 * kMb, "Receiving data...", 20},
        // Past 4 GiB: a 32-bit count would wrap, a 32-bit product overflow.
        {kReceived, 6 * kGb, static_cast<int64_t>(8 * kGb), "Receiving data... 6291456 of 8388608 kB", 80},
        {kReceived, 5 * kGb, static_cast<int64_t>(4 * kGb), "Receiving data... 5242880 of 4194304 kB", 100},
        {kReceived, 1ull << 62, INT64_MAX, "Receiving data... 4503599627370496 of 9007199254740991 kB", 60},
    };
    for (const Case& c : cases) {
        const std::optional<DownloadStatusText> shown =
            DownloadStatusText::of(c.status, c.received, c.length);
        // Stops here on an empty optional, as the lines below dereference it.
        ASSERT_TRUE(shown) << c.status;
        EXPECT_EQ(shown->text, c.text) << c.status << " " << c.received;
        EXPECT_EQ(shown->position, c.position) << c.status << " " << c.received;
    }
    EXPECT_FALSE(DownloadStatusText::of(99, 0, -1));
}

} // namespace
