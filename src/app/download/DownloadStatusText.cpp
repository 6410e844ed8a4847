/*
 * Maps each download phase to the text and bar position the progress window shows. The phases
 * before the answer have fixed positions that rise from 0 to 17, and received data moves the bar
 * on from 20. The function keeps no state, so the caller adds up the received bytes.
 */
#include "app/download/DownloadStatusText.h"

#include "platform/http/HttpStatusListener.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Start and span must add up to 100, the end of the bar.
constexpr int kReceivingStart = 20;
constexpr int kReceivingSpan = 80;

std::string receiving(uint64_t receivedKb, uint64_t lengthKb, bool lengthKnown, bool anyReceived) {
    char text[96];
    if (lengthKnown && anyReceived)
        std::snprintf(text, sizeof text, "Receiving data... %llu of %llu kB",
                      static_cast<unsigned long long>(receivedKb), static_cast<unsigned long long>(lengthKb));
    else if (anyReceived)
        std::snprintf(text, sizeof text, "Receiving data... %llu kB",
                      static_cast<unsigned long long>(receivedKb));
    else
        std::snprintf(text, sizeof text, "Receiving data...");
    return text;
}

} // namespace

std::optional<DownloadStatusText> DownloadStatusText::of(uint32_t status, uint64_t received, int64_t length) {
    using namespace platform::http_status;
    switch (status) {
    case kResolving:
        return DownloadStatusText{"Resolving host name...", 0};
    case kConnecting:
        return DownloadStatusText{"Connecting...", 3};
    case kConnected:
        return DownloadStatusText{"Connected...", 7};
    case kSending:
        return DownloadStatusText{"Sending request...", 13};
    case kSent:
        return DownloadStatusText{"Waiting for response...", 17};
    case kReceived: {
        const bool known = length > 0;
        int position = kReceivingStart;
        if (known) {
            // In 64 bits, kept within the bar even when more arrives than was announced.
            const uint64_t total = static_cast<uint64_t>(length);
            const uint64_t counted = std::min(received, total);
            // Multiplying first keeps the precision: 250 of 1000 bytes give 20, so position 40.
            // For a total where that product could overflow 64 bits, the total is divided first;
            // the share still ends at 80.
            const uint64_t share = total <= UINT64_MAX / kReceivingSpan ? counted * kReceivingSpan / total
                                                                        : counted / (total / kReceivingSpan);
            position = kReceivingStart + static_cast<int>(share);
        }
        // The text takes the uncapped count in whole kB, rounded down: 1536 of 4096 bytes read "1
        // of 4 kB" at position 50.
        return DownloadStatusText{receiving(received / 1024, known ? static_cast<uint64_t>(length) / 1024 : 0,
                                            known, received != 0),
                                  position};
    }
    default:
        return std::nullopt;
    }
}
