// test-label: net
// Configuration and file requests and the settings upload of the configuration fetcher against
// the test Access Point, answered record by record by its hooks.
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "session/SessionErrors.h"
#include "session/support/ConfigurationFetcherTestSupport.h"
#include "testap/ApScript.h"
#include "testap/config/ApConfigScript.h"
#include "testap/config/ApConfigService.h"
#include "testap/config/ApDocumentFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fetchtest::bytesOf;
using fetchtest::FetcherToTestAp;
using fetchtest::kHost;
using fetchtest::kNoTimeLimit;
using fetchtest::textOf;
using testap::ApRecord;
using Bytes = std::vector<uint8_t>;

// Builds one record of a multi-part reply. The first payload byte says whether another part
// follows, 1 for yes and 0 for the last, and the text comes after it: more 1 with "<a>" gives the
// four bytes 1, '<', 'a', '>'. serveUpload uses only the payload of the result, so the type it
// passes does not matter there.
ApRecord part(uint8_t type, uint8_t more, const std::string& piece) {
    Bytes payload{more};
    payload.insert(payload.end(), piece.begin(), piece.end());
    return ApRecord{0, type, payload};
}

// A hook that ends the connection: a reset, or a close after close_notify.
testap::ApScript::RecordHook endingTheConnection(bool reset) {
    // reset is captured by value because the hook runs long after this function has returned.
    return [reset](testap::ApConnection& connection, uint16_t, const Bytes&) {
        if (reset)
            connection.abort();
        else
            connection.close();
    };
}

// One way for the Access Point to answer a configuration request, with the text the caller's
// buffer must then hold. The flag bytes of the parts are not in expected.
struct ReplyShape {
    const char* name;
    std::vector<ApRecord> records;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the bytes of the struct.
void PrintTo(const ReplyShape& shape, std::ostream* out) {
    *out << shape.name;
}

// The fixture already brings the test base class with it, so the parameter is added through
// WithParamInterface and not TestWithParam.
class ConfigurationReply : public FetcherToTestAp, public testing::WithParamInterface<ReplyShape> {};

TEST_P(ConfigurationReply, IsCollectedIntoTheCallersBuffer) {
    const ReplyShape& shape = GetParam();
    answer(QRTP_RECORD_CONFIG_REQUEST, [&](const Bytes&) { return shape.records; });
    ByteBuffer reply;
    fetcher->requestConfiguration(kHost, port, "corp", &reply, "Ambrel/9.1", kNoTimeLimit);
    EXPECT_EQ(textOf(reply), shape.expected);
    // The request is the name, a NUL, the user agent, a NUL and a byte of 1: 4 + 1 + 10 + 1 + 1 =
    // 17 bytes. The length is passed explicitly because a string made from the literal alone would
    // stop at the first NUL.
    EXPECT_EQ(receivedOfType(QRTP_RECORD_CONFIG_REQUEST),
              std::vector<Bytes>{bytesOf(std::string("corp\0Ambrel/9.1\0\1", 17))});
}

// A single response record carries the document without a flag byte, while parts carry one each.
// The third shape has a part with no payload at all, not even the flag: it must neither end the
// reply nor add to it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConfigurationReply,
    testing::Values(
        ReplyShape{"OneResponse", {ApRecord{0, QRTP_RECORD_RESPONSE, bytesOf("<whole/>")}}, "<whole/>"},
        ReplyShape{"ThreeParts",
                   {part(QRTP_RECORD_CONFIG_PART, 1, "<a>"), part(QRTP_RECORD_CONFIG_PART, 1, "<b/>"),
                    part(QRTP_RECORD_CONFIG_PART, 0, "</a>")},
                   "<a><b/></a>"},
        ReplyShape{"EmptyPartIgnored",
                   {part(QRTP_RECORD_CONFIG_PART, 1, "<a>"), ApRecord{0, QRTP_RECORD_CONFIG_PART, {}},
                    part(QRTP_RECORD_CONFIG_PART, 0, "</a>")},
                   "<a></a>"}),
    [](const testing::TestParamInfo<ReplyShape>& info) { return std::string(info.param.name); });

TEST_F(FetcherToTestAp, FileRequestNamesThePathAndDefaultUserAgent) {
    answer(QRTP_RECORD_FILE_REQUEST, [](const Bytes&) {
        return std::vector<ApRecord>{part(QRTP_RECORD_FILE_PART, 1, "EZO"),
                                     part(QRTP_RECORD_FILE_PART, 0, "!")};
    });
    ByteBuffer reply;
    fetcher->requestFile(kHost, port, "/zo/client.ezo", &reply, "", kNoTimeLimit);
    EXPECT_EQ(textOf(reply), "EZO!");
    // The path takes 14 bytes and "Ambrel", which stands in for the empty user agent, takes 6;
    // with a NUL after each that makes 22. Unlike a configuration request, a file request has no
    // byte of 1 at its end.
    EXPECT_EQ(receivedOfType(QRTP_RECORD_FILE_REQUEST),
              std::vector<Bytes>{bytesOf(std::string("/zo/client.ezo\0Ambrel\0", 22))});
}

TEST_F(FetcherToTestAp, RequestsInARowShareTheFetcher) {
    // The request itself is sent back as the document, so each reply shows which request it
    // belongs to.
    answer(QRTP_RECORD_CONFIG_REQUEST, [](const Bytes& request) {
        return std::vector<ApRecord>{ApRecord{0, QRTP_RECORD_RESPONSE, request}};
    });
    for (const char* name : {"first", "second"}) {
        ByteBuffer reply;
        fetcher->requestConfiguration(kHost, port, name, &reply, "", kNoTimeLimit);
        // A new buffer for each round and the name at its start expose anything left over from the
        // round before. The tail is NUL, "Ambrel", NUL and 1, which makes 9 bytes.
        EXPECT_EQ(textOf(reply), std::string(name) + std::string("\0Ambrel\0\1", 9));
    }
}

TEST_F(FetcherToTestAp, NoAnswerTimesOut) {
    // Silent, but the time runs out at the Access Point's first sight of the request.
    ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST, [](testap::ApConnection&, uint16_t, const Bytes&) {
        // The request was made with kNoTimeLimit, yet 181 seconds on the fake clock are enough to
        // end it: the fetcher still applies a limit of its own. Moving the fake clock spares the
        // test the real wait.
        fetchtest::fakeClock().advanceSeconds(181);
    });
    ByteBuffer reply;
    EXPECT_EQ(codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); }),
              session::kFetchTimeout);
}

// The connection ends between records while the request waits: it fails at once with the
// connection's error, not after the request's time-out (the clock does not move here).
TEST_F(FetcherToTestAp, ConnectionEndedBetweenRecordsFailsTheWaitingRequestAtOnce) {
    // Both rounds use the same fetcher, so the second also shows that a failed request does not
    // keep it from making another.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        ap->script().setHook(QRTP_RECORD_CONFIG_REQUEST, endingTheConnection(reset));
        ByteBuffer reply;
        const std::optional<uint32_t> code =
            codeOf([&] { fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit); });
        // codeOf gives no value when nothing was thrown, so this must stop the test before the
        // code is dereferenced.
        ASSERT_TRUE(code.has_value());
        // Either code is accepted for either ending; the test does not tie one of them to a reset
        // or a close.
        EXPECT_TRUE(*code == qrtp::kServerClosed || *code == qrtp::kConnectionError) << *code;
    }
}

TEST_F(FetcherToTestAp, DocumentsAreCappedAtSixteenMebibytes) {
    // 16u << 20 is 16,777,216 bytes. The tests that set no limit of their own run under this
    // default.
    EXPECT_EQ(ConfigurationFetcher::kDefaultMaxDocumentBytes, 16u << 20);
}

TEST_F(FetcherToTestAp, DocumentBeyondTheLimitIsRefusedWithItsLimit) {
    // A small limit keeps the reply short: twelve parts of 10,000 bytes make 120,000, ten of them
    // reach exactly 100,000, and the eleventh goes past it.
    fetcher->setMaxDocumentBytes(100000);
    const std::string piece(10000, 'x');
    const int parts = 12;
    answer(QRTP_RECORD_CONFIG_REQUEST, [&](const Bytes&) {
        std::vector<ApRecord> records;
        // The first eleven parts carry the flag 1 and the twelfth carries 0, so the reply is well
        // formed and only its size can be the reason for refusing it.
        for (int index = 0; index < parts; ++index)
            records.push_back(part(QRTP_RECORD_CONFIG_PART, index + 1 < parts ? 1 : 0, piece));
        return records;
    });
    ByteBuffer reply;
    // The exception is caught here and not through codeOf because its details are checked too, not
    // just its code.
    Ezo error;
    try {
        fetcher->requestConfiguration(kHost, port, "corp", &reply, "", kNoTimeLimit);
        // Reached only when nothing was thrown; without it, a missing exception would show up just
        // as a wrong code below.
        ADD_FAILURE() << "the document was taken";
    } catch (const Ezo& thrown) {
        error = thrown;
    }
    EXPECT_EQ(error.getCode(), session::kDocumentTooLarge);
    // The detail holds the limit as decimal text, and it is the value set on this fetcher, not the
    // default.
    EXPECT_STREQ(error.getDetails().find("limit"), "100000");
    // The parts that did arrive before the refusal must not be left in the caller's buffer.
    EXPECT_EQ(reply.getLength(), 0);
}

TEST_F(FetcherToTestAp, UnknownConfigurationNamesIt) {
    Ezo error;
    // The Access Point's alert code is turned into the session's own code, and the name that was
    // asked for is added as a detail.
    EXPECT_EQ(fetchAgainstAlert(session::kNoSuchConfiguration, &error), session::kConfigurationNotFound);
    EXPECT_STREQ(error.getDetails().find("configuration"), "corp");
}

TEST_F(FetcherToTestAp, OtherAlertIsThrownAsItCame) {
    // A code without a translation reaches the caller unchanged.
    EXPECT_EQ(fetchAgainstAlert(1000000), 1000000u);
}

// ---- settings upload

class SettingsUpload : public FetcherToTestAp {
protected:
    // Acknowledges the header with status and answers the end record with the reply in two parts.
    void serveUpload(uint8_t status) {
        // The first payload byte tells the upload records apart: 1 is the header, 2 a chunk and 3
        // the end. Chunks get no answer, so the client hears nothing between the acknowledgement
        // and the reply.
        ap->script().setHook(QRTP_RECORD_SYNC_REQUEST, [status](testap::ApConnection& connection,
                                                                uint16_t channel, const Bytes& payload) {
            // Keeps payload[0] from being read in a record without any bytes.
            if (payload.empty())
                return;
            if (payload[0] == 1)
                connection.sendRecord(channel, QRTP_RECORD_SYNC_ACK, {status});
            if (payload[0] == 3) {
                connection.sendRecord(channel, QRTP_RECORD_SYNC_PART, part(0, 1, "<settings>").payload);
                connection.sendRecord(channel, QRTP_RECORD_SYNC_PART, part(0, 0, "</settings>").payload);
            }
        });
    }

    // Header, chunks and end all share one record type, so this list shows the whole upload, and
    // the tests index it in sending order.
    std::vector<Bytes> uploadRecords() { return receivedOfType(QRTP_RECORD_SYNC_REQUEST); }
};

TEST_F(SettingsUpload, DocumentGoesOutInChunksAndTheReplyReplacesIt) {
    serveUpload(0);
    std::string document(40000, 'x');
    // The repeating alphabet makes misplaced data visible: the second chunk starts at index
    // 16,367, and 16,367 % 26 is 13, so it begins with 'n' and not with 'a' like the first.
    for (size_t i = 0; i < document.size(); ++i)
        document[i] = static_cast<char>('a' + i % 26);
    ByteBuffer data(document.data(), static_cast<int>(document.size()));
    // data is both input and output: it holds the document to send and, after the call, the reply.
    // The last argument is false for an automatic sync and true for an interactive one.
    fetcher->requestSettingsSync(kHost, port, &data, "Ambrel/9.1", kNoTimeLimit, false);
    EXPECT_EQ(textOf(data), "<settings></settings>");

    const std::vector<Bytes> records = uploadRecords();
    // One header, three chunks and one end record. The check must stop the test, since the records
    // are indexed below.
    ASSERT_EQ(records.size(), 5u);
    // After the kind byte comes the document's length in four bytes, highest first: 0x9C40 is
    // 40,000. The user agent, a NUL and a byte of 1 follow.
    EXPECT_EQ(records[0],
              (Bytes{1, 0, 0, 0x9C, 0x40, 'A', 'm', 'b', 'r', 'e', 'l', '/', '9', '.', '1', 0, 1}));
    std::string sent;
    // Two full chunks take 32,734 of the 40,000 bytes, which leaves 7,266 for the last.
    const size_t sizes[] = {16367, 16367, 7266};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& chunk = records[1 + i];
        // A chunk is its kind byte, a four-byte length, the data and a closing zero byte, so a
        // full one has 1 + 4 + 16,367 + 1 = 16,373 bytes. The length field counts the data alone.
        ASSERT_EQ(chunk.size(), 1 + 4 + sizes[i] + 1);
        EXPECT_EQ(chunk[0], 2);
        EXPECT_EQ((uint32_t(chunk[1]) << 24) | (uint32_t(chunk[2]) << 16) | (uint32_t(chunk[3]) << 8) |
                      chunk[4],
                  sizes[i]);
        EXPECT_EQ(chunk.back(), 0);
        // Drops the five bytes in front and the one behind, so that the joined chunks can be
        // compared with the document.
        sent.append(chunk.begin() + 5, chunk.end() - 1);
    }
    EXPECT_EQ(sent, document);
    EXPECT_EQ(records[4], Bytes{3});
}

TEST_F(SettingsUpload, EmptyDocumentSendsNoChunk) {
    serveUpload(0);
    ByteBuffer data;
    fetcher->requestSettingsSync(kHost, port, &data, "", kNoTimeLimit, false);
    EXPECT_EQ(textOf(data), "<settings></settings>");
    const std::vector<Bytes> records = uploadRecords();
    // The header announces a length of 0 and the end record follows directly; no chunk with empty
    // data is sent in between.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Bytes{1, 0, 0, 0, 0, 'A', 'm', 'b', 'r', 'e', 'l', 0, 1}));
    EXPECT_EQ(records[1], Bytes{3});
}

TEST_F(SettingsUpload, NoAcknowledgementMeansTheAccessPointCannotSync) {
    ap->script().setHook(QRTP_RECORD_SYNC_REQUEST, [](testap::ApConnection&, uint16_t, const Bytes&) {
        // One millisecond past the acknowledgement's own time-out, which is separate from the time
        // allowed for the whole request: the error is kSyncNotSupported and not kFetchTimeout.
        fetchtest::fakeClock().advanceMilliseconds(ConfigurationFetcher::kDefaultSyncAckTimeoutMs + 1);
    });
    ByteBuffer data("<s/>", 4);
    EXPECT_EQ(codeOf([&] { fetcher->requestSettingsSync(kHost, port, &data, "", kNoTimeLimit, true); }),
              session::kSyncNotSupported);
    EXPECT_EQ(uploadRecords().size(), 1u); // the header only
}

// The wait for the header's acknowledgement ends with the connection, at once and with its
// error (the clock does not move here), not after the acknowledgement's time.
TEST_F(SettingsUpload, ConnectionEndedBeforeTheAcknowledgementFailsTheSyncAtOnce) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        ap->script().setHook(QRTP_RECORD_SYNC_REQUEST, endingTheConnection(reset));
        // Created anew in each round because the call may write to the buffer it is given.
        ByteBuffer data("<s/>", 4);
        const std::optional<uint32_t> code =
            codeOf([&] { fetcher->requestSettingsSync(kHost, port, &data, "", kNoTimeLimit, true); });
        ASSERT_TRUE(code.has_value());
        EXPECT_TRUE(*code == qrtp::kServerClosed || *code == qrtp::kConnectionError) << *code;
    }
}

TEST_F(SettingsUpload, LoginWantedByAnAutomaticSyncStopsIt) {
    // Status 1 in the acknowledgement says that a login is needed.
    serveUpload(1);
    ByteBuffer data("<s/>", 4);
    EXPECT_EQ(codeOf([&] { fetcher->requestSettingsSync(kHost, port, &data, "", kNoTimeLimit, false); }),
              session::kSyncNeedsLogin);
    // Only the header has gone out: the sync stops before any of the settings are sent.
    EXPECT_EQ(uploadRecords().size(), 1u);
}

TEST_F(SettingsUpload, LoginWantedByAnInteractiveSyncGoesOn) {
    // The same status as in the automatic case; only the interactive argument differs, and the
    // upload then runs to its reply.
    serveUpload(1);
    ByteBuffer data("<s/>", 4);
    fetcher->requestSettingsSync(kHost, port, &data, "", kNoTimeLimit, true);
    EXPECT_EQ(textOf(data), "<settings></settings>");
}

// ---- the Access Point's own configuration service, serving a folder

class FolderServedFetch : public FetcherToTestAp {
protected:
    // The base fixture is set up first, since its fetcher and certificate files are still used;
    // only its Access Point is then replaced by one that serves the folder.
    void SetUp() override {
        FetcherToTestAp::SetUp();
        folder = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap-documents";
        std::filesystem::create_directories(folder / "configs");
        large = std::string(40000, '<');
        // Every seventh character becomes a letter: index 0 gives 'a', 7 gives 'h', 14 gives 'o'.
        // The text is therefore not uniform, and at 40,000 bytes it does not fit into one upload
        // chunk.
        for (size_t i = 0; i < large.size(); i += 7)
            large[i] = static_cast<char>('a' + i % 26);
        // The name "corp" is served from configs/corp.xml, while the path "/zo/client.ezo" is
        // served from client.ezo in the folder itself.
        write(folder / "configs" / "corp.xml", large);
        write(folder / "client.ezo", "catalogue");
        ap.reset();
        testap::TestAccessPoint::Config config;
        config.certificateChainFile = server.chainFile;
        config.keyFile = server.keyFile;
        config.services.push_back(
            testap::ApConfigService::factory(std::make_shared<testap::ApDocumentFolder>(folder), script));
        ap = std::make_unique<testap::TestAccessPoint>(config);
        ap->start();
        // The port is known only once the new Access Point has started. Both copies must change,
        // or requests would still go to the port of the one that was replaced.
        tunneltest::resolvedPort() = port = ap->port();
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the service can read it. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path folder;
    std::string large;
    // Shared with the service through its factory, so a test can set the sync reply beforehand and
    // read the log of uploads afterwards.
    std::shared_ptr<testap::ApConfigScript> script = std::make_shared<testap::ApConfigScript>();
};

TEST_F(FolderServedFetch, DocumentsAndUploadRoundTrip) {
    ByteBuffer configuration;
    fetcher->requestConfiguration(kHost, port, "corp", &configuration, "", kNoTimeLimit);
    EXPECT_EQ(textOf(configuration), large);

    ByteBuffer catalogue;
    fetcher->requestFile(kHost, port, "/zo/client.ezo", &catalogue, "", kNoTimeLimit);
    EXPECT_EQ(textOf(catalogue), "catalogue");

    // No file was written for "other", so the service's own refusal must arrive as the same code
    // that the scripted alert led to.
    ByteBuffer missing;
    EXPECT_EQ(
        codeOf([&] { fetcher->requestConfiguration(kHost, port, "other", &missing, "", kNoTimeLimit); }),
        session::kConfigurationNotFound);

    // Must be set before the sync, because the service answers while requestSettingsSync is still
    // running.
    script->setSyncReply(bytesOf("<merged/>"));
    ByteBuffer settings(large.data(), static_cast<int>(large.size()));
    fetcher->requestSettingsSync(kHost, port, &settings, "", kNoTimeLimit, false);
    EXPECT_EQ(textOf(settings), "<merged/>");
    const auto uploads = script->log().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].content.data(), large);
    // The same split as in the hook-driven upload test, this time as the service's own reading of
    // the records found it.
    EXPECT_EQ(uploads[0].content.chunkSizes(), (std::vector<size_t>{16367, 16367, 7266}));
    EXPECT_TRUE(uploads[0].content.faults().empty());
}

} // namespace
