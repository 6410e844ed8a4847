// test-label: net
// The client's own channel engine fetches documents from the configuration service, uploads
// settings and logs its session off.
#include "fixtures/ap/EngineToTestAp.h"
#include "testap/config/ApConfigService.h"
#include "testap/services/ApSessionService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

// The letters run A, L, W, H and so on, and repeat only after 26 bytes, because 11 and 26 share no
// factor. The 16367 byte chunks are no multiple of 26, so two swapped ones would show.
std::string pattern(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('A' + i * 11 % 26);
    return text;
}

class ApConfigServiceEngine : public EngineToTestAp {
protected:
    // Builds its own Access Point and does not call the base class's SetUp(). The tests connect
    // themselves.
    void SetUp() override {
        // AMBREL_ROOT has to be set in the environment before the test runs.
        const std::filesystem::path root = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap";
        std::filesystem::create_directories(root / "configs");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the Access Point starts.
        std::ofstream(root / "configs" / "big.xml", std::ios::binary) << kBig;
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        // The fixture keeps a share of script and session, so a test can steer the services and
        // read their logs while they run.
        config.services.push_back(
            testap::ApConfigService::factory(std::make_shared<testap::ApDocumentFolder>(root), script));
        config.services.push_back(testap::ApSessionService::factory(session));
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
    }

    // Sends the records of that type on a fresh channel and joins the pieces of the reply (after the SYNC_ACK
    // when there is one) until the last.
    std::string fetch(uint8_t type, const std::vector<Bytes>& records, uint8_t partType) {
        RecordingReceiver& receiver = newReceiver();
        QRTPChannel* channel = engine->openChannel(&receiver, __FILE__, __LINE__);
        for (const Bytes& record : records)
            EXPECT_EQ(engine->sendQRTPRecord(channel, record.data(), int(record.size()), type),
                      int(record.size()));
        std::string document;
        // Each round waits for one more delivery than the last and looks only at the newest. A
        // time-out, an error or an empty payload ends the loop with what was joined so far, and
        // the caller's comparison then fails.
        for (size_t seen = 1;; ++seen) {
            const std::vector<Delivery> got = receiver.waitFor(seen);
            if (got.size() < seen || got[seen - 1].kind != Delivery::Record || got[seen - 1].payload.empty())
                break;
            const Delivery& next = got[seen - 1];
            if (next.type == 82)
                continue;
            EXPECT_EQ(next.type, partType);
            // The first byte is not part of the document: 0 marks the last piece.
            document.append(next.payload.begin() + 1, next.payload.end());
            if (next.payload[0] == 0)
                break;
        }
        engine->releaseChannelRef(channel);
        return document;
    }

    static inline const std::string kBig = pattern(40000);
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
    std::shared_ptr<testap::ApSessionService::Log> session =
        std::make_shared<testap::ApSessionService::Log>();
};

// Writes the value with its highest byte first: u32(1, 40000) gives {1, 0, 0, 0x9C, 0x40}.
Bytes u32(uint8_t kind, size_t value) {
    return {kind, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

TEST_F(ApConfigServiceEngine, FetchesUploadsAndLogsOff) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The length is given because the text holds zero bytes, at which a plain literal would end: 3
    // + 1 + 6 + 1 + 1 = 12.
    const std::string request("big\0Ambrel\0\x01", 12);
    EXPECT_TRUE(fetch(22, {Bytes(request.begin(), request.end())}, 24) == kBig); // too long to print

    const std::string settings = pattern(40000);
    std::vector<Bytes> upload{u32(1, settings.size())};
    for (const char c : std::string("Ambrel\0\x01", 8))
        upload[0].push_back(uint8_t(c));
    // 40000 bytes make chunks of 16367, 16367 and 7266. The length field counts the data alone,
    // not the zero pushed after it.
    for (size_t at = 0; at < settings.size(); at += 16367) {
        const std::string piece = settings.substr(at, 16367);
        Bytes chunk = u32(2, piece.size());
        chunk.insert(chunk.end(), piece.begin(), piece.end());
        chunk.push_back(0);
        upload.push_back(chunk);
    }
    // A single byte 3 ends the upload.
    upload.push_back({3});
    // Set before fetch() sends anything, since the reply may follow as soon as the upload has
    // ended.
    script->setSyncReply(Bytes(settings.begin(), settings.end()));
    EXPECT_TRUE(fetch(80, upload, 81) == settings);
    const auto uploaded = script->log().uploads();
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0].content.chunkSizes(), (std::vector<size_t>{16367, 16367, 7266}));

    // Shows that the logoff awaited below comes from this request and not from the fetches.
    EXPECT_EQ(session->logoffs(), 0u);
    engine->sendLogoffRequest();
    EXPECT_TRUE(session->waitForLogoffs(1, kWaitMs));
}

} // namespace
