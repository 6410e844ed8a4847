// test-label: peer
// The progress window of the HTTPS download helper against real servers: python3's http.server in
// TLS (with a content length) and `openssl s_server -WWW` (without one), both trusted through the
// test authority.
#include "app/download/DlgInternetDownload.h"

#include "app/support/HeadlessUi.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/peers/OpensslServer.h"
#include "platform/files/Paths.h"
#include "sysint/http/DownloadHelper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace platform::http_status;

namespace {

// Downloads files from local HTTPS servers through the download helper and checks what the
// progress window showed on the way. The fixture replaces the window factory, so the helper gets a
// RecordingWindow, which passes each status on to the real dialog and then stores the status, text
// and bar position in the fixture's list. download() drives the helper from start to release, and
// phases() reduces the list to the order of statuses. One test has a known length, the other does
// not.
struct Shown {
    uint32_t status;
    std::string text;
    int position;
};

// The helper's window, recording what it shows after each phase.
class RecordingWindow : public DlgInternetDownload {
public:
    RecordingWindow(platform::ui::WindowSystem& system, const std::string& title, std::vector<Shown>& log)
        : DlgInternetDownload(system, title, 0), log(log) {}
    void httpStatus(uint32_t status, uint64_t bytes, int64_t contentLength) override {
        // The base class goes first, as text() and position() are to be read after it has updated
        // the controls.
        DlgInternetDownload::httpStatus(status, bytes, contentLength);
        log.push_back({status, text(kStatus), position(kProgress)});
    }

private:
    // Refers to the fixture's list, so the steps can still be read once this window is gone.
    std::vector<Shown>& log;
};

class DlgInternetDownloadPeerTest : public testing::Test, protected HeadlessUi {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.trustForAccessPointRequests());
        downloadWindowFactory() = [this](const std::string& title) -> std::unique_ptr<DownloadProgressView> {
            return std::make_unique<RecordingWindow>(system, title, shown);
        };
    }
    // The factory outlives the fixture and its lambda holds this, so it is cleared before the
    // fixture goes.
    void TearDown() override { downloadWindowFactory() = nullptr; }

    // Downloads path from the server at port with a progress window; true when the file came.
    bool download(uint16_t port, const std::string& path) {
        DownloadContext* context = nullptr;
        // The two calls signal success differently: DownloadHelper with 0, DownloadFile with 1.
        if (DownloadHelper(&context, ("localhost:" + std::to_string(port)).c_str(), 1) != 0)
            return false;
        EXPECT_NE(context->progress, nullptr);
        const bool saved = DownloadFile(context, path.c_str(), 0) == 1;
        DownloadHelperFree(&context);
        return saved;
    }
    std::vector<uint32_t> phases() const {
        std::vector<uint32_t> seen;
        // A status equal to the one before is dropped, so a run of kReceived steps counts once.
        for (const Shown& step : shown)
            if (seen.empty() || seen.back() != step.status)
                seen.push_back(step.status);
        return seen;
    }

    HttpsTestSite site{platform::Paths::root()};
    std::vector<Shown> shown;
};

TEST_F(DlgInternetDownloadPeerTest, AThreeMegabyteFileMovesTheBarFromTwentyToAHundred) {
    // 3 << 20 is 3145728 bytes, which the window shows as 3072 kB.
    site.put("/zo/big.bin", std::string(3u << 20, 'x'));
    auto server = site.start("good");
    ASSERT_NE(server->port(), 0) << server->output();
    ASSERT_TRUE(download(server->port(), "/zo/big.bin"));
    EXPECT_EQ(phases(),
              (std::vector<uint32_t>{kResolving, kConnecting, kConnected, kSending, kSent, kReceived}));
    bool halfway = false;
    int last = 0;
    for (const Shown& step : shown) {
        EXPECT_GE(step.position, last) << step.text;
        last = step.position;
        if (step.status == kReceived) {
            EXPECT_NE(step.text.find(" of 3072 kB"), std::string::npos) << step.text;
            // Received data moves the bar from 20 to 100, so half of the file stands at 60; the
            // margin of 5 allows for pieces that do not end exactly there.
            halfway = halfway || (step.position >= 55 && step.position <= 65);
        }
    }
    EXPECT_TRUE(halfway) << "no step near the middle";
    EXPECT_EQ(shown.back().text, "Receiving data... 3072 of 3072 kB");
    EXPECT_EQ(shown.back().position, 100);
}

TEST_F(DlgInternetDownloadPeerTest, WithoutAContentLengthTheTextCountsKilobytesAndTheBarStaysAtTwenty) {
    const std::string folder = site.folder + "/plain";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so all 307200 bytes (300 kB) are
    // written before the server starts.
    std::ofstream(folder + "/file.bin", std::ios::binary) << std::string(300 * 1024, 'y');
    // s_server -WWW serves files below its working folder, in HTTP/1.0 without a length.
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    OpensslServer server(
        {"-WWW", "-cert", site.certificates.certificate("good"), "-key", site.certificates.key("good")});
    ASSERT_TRUE(server.start()) << server.output();
    ASSERT_TRUE(download(server.port(), "/file.bin")) << server.output();
    ASSERT_EQ(phases().back(), kReceived);
    for (const Shown& step : shown) {
        // Earlier phases have lower positions of their own, so only the receiving steps are held
        // to 20.
        if (step.status != kReceived)
            continue;
        EXPECT_EQ(step.position, 20);
        EXPECT_EQ(step.text.find(" of "), std::string::npos) << step.text;
    }
    EXPECT_EQ(shown.back().text, "Receiving data... 300 kB");
}

} // namespace
