// test-label: net
// The configuration service of the test Access Point, driven by a raw TLS client.
#include "testap/config/ApConfigService.h"
#include "testap/record/ApRecords.h"
#include "testap/support/ApNetFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace testap;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes configRequest(const std::string& name) {
    // The explicit length keeps the zero bytes: 1 + 6 + 1 + 1 = 9.
    return bytes(name + std::string("\0Ambrel\0\x01", 9));
}

Bytes fileRequest(const std::string& path) {
    // Unlike configRequest() there is no final byte 1. One of the cases below relies on this: the
    // same payload sent as type 22 is refused as malformed.
    return bytes(path + std::string("\0Ambrel\0", 8));
}

Bytes u32Field(uint8_t kind, uint32_t value) {
    // Highest byte first: u32Field(1, 40000) gives {1, 0, 0, 0x9C, 0x40}.
    return {kind, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

Bytes syncHeader(uint32_t total) {
    // The total announces the size of all chunks together, before the first of them is sent.
    Bytes payload = u32Field(1, total);
    const std::string agent("Ambrel/4.5\0\x01", 12);
    payload.insert(payload.end(), agent.begin(), agent.end());
    return payload;
}

Bytes syncChunk(const std::string& data) {
    // The length covers the data only, not the zero that follows it: syncChunk("a") is {2, 0, 0,
    // 0, 1, 'a', 0}.
    Bytes payload = u32Field(2, static_cast<uint32_t>(data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    payload.push_back(0);
    return payload;
}

// A document whose every byte tells its place.
std::string filler(size_t size) {
    // The letters run a, h, o, v, c and repeat only after 26 bytes, as 7 and 26 share no factor.
    // 16372 is no multiple of 26, so two parts in the wrong order would not compare equal.
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

// The parts of type on channel that carry document, in pieces of 16372 bytes.
std::vector<ApRecord> parts(uint16_t channel, uint8_t type, const std::string& document) {
    std::vector<ApRecord> list;
    size_t at = 0;
    // The body runs before the test, so an empty document still gives one part, with just its flag
    // byte.
    do {
        const size_t length = std::min<size_t>(16372, document.size() - at);
        // The flag is 1 while more follows and 0 on the last part: 40000 bytes give 1, 1, 0 with
        // lengths 16372, 16372 and 7256.
        Bytes payload{uint8_t(at + length < document.size() ? 1 : 0)};
        payload.insert(payload.end(), document.begin() + at, document.begin() + at + length);
        list.push_back({channel, type, payload});
        at += length;
    } while (at < document.size());
    return list;
}

const std::string kCorp = "<ClientConfiguration name=\"corp\"/>";
const std::string kBig = filler(40000);
const std::string kCatalogue = "50008\t[1032026]No such configuration\n";

class ApConfigServiceNet : public ApNetFixture {
protected:
    // Lays out the documents before the Access Point starts, and leaves the client connected and
    // upgraded for each test.
    void SetUp() override {
        const std::filesystem::path root = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap";
        writeFile(root / "configs" / "corp.xml", kCorp);
        writeFile(root / "configs" / "big.xml", kBig);
        // This file and x.xml below do exist, so the alerts for a/b and ../x come from the form of
        // the name and not from an absent file.
        writeFile(root / "configs" / "a" / "b.xml", kCorp);
        writeFile(root / "x.xml", kCorp);
        // Lies directly in the root, though clients ask for it as /zo/client.ezo.
        writeFile(root / "client.ezo", kCatalogue);
        TestAccessPoint::Config config;
        config.services.push_back(ApConfigService::factory(std::make_shared<ApDocumentFolder>(root), script));
        startAp(config);
        connectAndUpgrade(client);
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the line end of the catalogue as it is on every platform, since the
        // tests compare bytes. The temporary stream closes the file at once.
        std::ofstream(path, std::ios::binary) << text;
    }

    // A ping on channel 0 and its pong: everything the client sent before has been handled, and
    // nothing was answered that is not read yet.
    void roundTrip() {
        // The pong has type 7 and repeats the 9 as its payload. Any record sent earlier and not
        // yet read would be returned in its place and fail the comparison, which is how the tests
        // prove silence.
        client.write(Bytes{0x09, 0x00, 0x00});
        ASSERT_EQ(client.readRecord(), (ApRecord{0, 7, {9}}));
    }

    void expectRecords(const std::vector<ApRecord>& expected) {
        for (const ApRecord& record : expected)
            EXPECT_EQ(client.readRecord(), record);
    }

    // Shared with the service, so a test can change the script between two requests and read the
    // log.
    std::shared_ptr<ApConfigScript> script = std::make_shared<ApConfigScript>();
    RawTlsClient client;
};

TEST_F(ApConfigServiceNet, AnswersAConfigurationInOneRecordByteForByte) {
    client.write(frame(5, 22, configRequest("corp")));
    // Written out by hand so that the framing itself is checked. The outer length counts the
    // channel (2 bytes), the inner type (1) and the inner length (2), hence the + 5: 34 bytes of
    // document give 39. Both sizes must fit in one byte here.
    Bytes expected{0x05, 0x00, uint8_t(kCorp.size() + 5), 0x00, 0x05, 23, 0x00, uint8_t(kCorp.size())};
    expected.insert(expected.end(), kCorp.begin(), kCorp.end());
    EXPECT_EQ(client.readExactly(expected.size()), expected);
    client.write(frame(6, 22, configRequest("missing")));
    // 30 bytes with the closing zero. The alert's inner length adds 4 for the code in binary,
    // where 0x000FBF5A is 1032026, the same number the text begins with.
    const std::string text("1032026 No such configuration\0", 30);
    expected = {0x05, 0x00, uint8_t(text.size() + 9), 0x00, 0x06,
                8,    0x00, uint8_t(text.size() + 4), 0x00, 0x0F,
                0xBF, 0x5A};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(client.readExactly(expected.size()), expected);

    // The log is filled on the service's side, so wait for both entries before indexing them.
    ASSERT_TRUE(script->log().waitForRequests(2, kWaitMs));
    const std::vector<ApDocumentRequest> requests = script->log().requests();
    EXPECT_EQ(requests[0].name, "corp");
    EXPECT_EQ(requests[0].userAgent, "Ambrel");
    EXPECT_EQ(requests[0].channel, 5);
    EXPECT_TRUE(requests[0].wellFormed);
    EXPECT_EQ(requests[1].name, "missing");
}

TEST_F(ApConfigServiceNet, ServesDocumentsWholeOrInPartsAndRefusesWhatIsNotListed) {
    const std::vector<ApRecord> noSuch = {{0, 8, alertPayload(1032026, "No such configuration")}};
    const struct {
        const char* name;
        uint8_t type;
        Bytes payload;
        bool alwaysParts;
        std::vector<ApRecord> expected; // channel 0 stands for the request's
    } cases[] = {
        {"configuration", 22, configRequest("corp"), false, {{0, 23, bytes(kCorp)}}},
        {"large configuration", 22, configRequest("big"), false, parts(0, 24, kBig)},
        {"configuration in parts", 22, configRequest("corp"), true, parts(0, 24, kCorp)},
        {"unknown configuration", 22, configRequest("missing"), false, noSuch},
        {"name leaving the folder", 22, configRequest("../x"), false, noSuch},
        {"name with a folder", 22, configRequest("a/b"), false, noSuch},
        {"catalogue", 25, fileRequest("/zo/client.ezo"), false, {{0, 23, bytes(kCatalogue)}}},
        {"catalogue in parts", 25, fileRequest("/zo/client.ezo"), true, parts(0, 26, kCatalogue)},
        {"unknown file", 25, fileRequest("/zo/other.ezo"), false, noSuch},
        {"malformed request",
         22,
         fileRequest("corp"),
         false,
         {{0, 8, alertPayload(1032051, "Invalid QRTP record.")}}},
        {"upload without its header",
         80,
         syncChunk("a"),
         false,
         {{0, 8, alertPayload(1032051, "Invalid QRTP record.")}}},
    };
    uint16_t channel = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, so none inherits the value of the one before.
        script->setAlwaysParts(c.alwaysParts);
        // A new channel for each case, from 4 upwards, ties each answer to its own request.
        client.write(frame(++channel, c.type, c.payload));
        // Taken by copy, because the channel is filled in and the table itself is const.
        for (ApRecord record : c.expected) {
            record.channel = channel;
            EXPECT_EQ(client.readRecord(), record);
        }
    }
    // Catches a record too many after the last case; for the earlier ones the next case's first
    // read does that.
    roundTrip();
}

TEST_F(ApConfigServiceNet, TakesASettingsUploadInChunksAndAnswersInParts) {
    const std::string settings = filler(40000);
    script->setSyncReply(bytes(settings));
    client.write(frame(9, 80, syncHeader(40000)));
    // The header alone is acknowledged, before any chunk has been sent; the 0 lets the upload go
    // on without a login.
    EXPECT_EQ(client.readRecord(), (ApRecord{9, 82, {0}}));
    // 40000 bytes make chunks of 16367, 16367 and 7266, while the reply is cut at 16372.
    for (size_t at = 0; at < settings.size(); at += 16367)
        client.write(frame(9, 80, syncChunk(settings.substr(at, 16367))));
    client.write(frame(9, 80, {3}));
    expectRecords(parts(9, 81, settings));

    // A wait of 0 is enough: the whole reply has been read, and it is sent only after the upload
    // has ended.
    const auto upload =
        script->log().waitForUpload([](const auto& entry) { return entry.content.ended(); }, 0);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->channel, 9);
    EXPECT_EQ(upload->content.announced(), 40000u);
    // The name stops at the zero byte in the header, so the 1 behind it is not part of it.
    EXPECT_EQ(upload->content.userAgent(), "Ambrel/4.5");
    EXPECT_EQ(upload->content.chunkSizes(), (std::vector<size_t>{16367, 16367, 7266}));
    EXPECT_TRUE(upload->content.data() == settings); // too long to print
    EXPECT_TRUE(upload->content.faults().empty());
}

TEST_F(ApConfigServiceNet, LeavesAnUploadUnacknowledgedWhenSilent) {
    // Silence concerns the answers only; the upload is still taken in and logged, as the end of
    // the test shows.
    script->setSyncSilent(true);
    client.write(frame(9, 80, syncHeader(1)));
    roundTrip(); // no SYNC_ACK came first
    client.write(frame(9, 80, syncChunk("a")));
    client.write(frame(9, 80, {3}));
    roundTrip(); // nor a reply
    // The second round trip has shown that the end record was handled, so no time is needed here.
    const auto upload =
        script->log().waitForUpload([](const auto& entry) { return entry.content.ended(); }, 0);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->content.data(), "a");
}

TEST_F(ApConfigServiceNet, AsksForALoginAfterStatus1AndAnswersOnceItPassed) {
    // The status is what the acknowledgement carries: 1 is followed by the login form on the same
    // channel, 0 by nothing.
    script->setSyncStatus(1);
    script->setSyncReply(bytes("<reply/>"));
    client.write(frame(9, 80, syncHeader(3)));
    expectRecords({{9, 82, {1}}, {9, 3, authRequestPayload(0, {{"local.password", "Password"}})}});
    // The client does not have to log in first: chunks sent while the form is open are accepted
    // and kept.
    client.write(frame(9, 80, syncChunk("abc")));
    client.write(frame(9, 80, {3}));
    roundTrip(); // the reply waits for the login
    // Three strings, each closed by a zero: 15 + 3 + 6 = 24 bytes.
    client.write(frame(9, 4, bytes(std::string("local.password\0do\0login\0", 24))));
    // A short reply comes whole as type 23, not in parts of type 81.
    EXPECT_EQ(client.readRecord(), (ApRecord{9, 23, bytes("<reply/>")}));
    const auto answers = script->log().loginAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].accepted);
    // The zero after the last string ends it and does not add an empty fourth one.
    EXPECT_EQ(answers[0].strings, (std::vector<std::string>{"local.password", "do", "login"}));
}

TEST_F(ApConfigServiceNet, AConnectionPassesItsLoginOnceForAllItsRequests) {
    script->loginOncePerConnection({ApConfigService::defaultLogin()});
    // Channel 0 is filled in by the lambda below, as the same form is expected on several
    // channels.
    const ApRecord form{0, 3, authRequestPayload(0, {{"local.password", "Password"}})};
    const Bytes passing = bytes(std::string("local.password\0do\0login\0", 24));
    const auto on = [](uint16_t channel, ApRecord record) {
        record.channel = channel;
        return record;
    };
    // A cancelled login leaves the connection without one.
    client.write(frame(3, 25, fileRequest("/zo/client.ezo")));
    EXPECT_EQ(client.readRecord(), on(3, form));
    // An empty answer cancels the login. The catalogue is not sent for it: the next record read is
    // the form on channel 4.
    client.write(frame(3, 4, {}));
    client.write(frame(4, 22, configRequest("corp")));
    EXPECT_EQ(client.readRecord(), on(4, form));
    client.write(frame(4, 4, passing));
    // Passing the login releases the request that was waiting for it, without the client asking
    // again.
    EXPECT_EQ(client.readRecord(), (ApRecord{4, 23, bytes(kCorp)}));
    // Later documents and settings uploads of the connection are answered at once.
    client.write(frame(5, 25, fileRequest("/zo/client.ezo")));
    EXPECT_EQ(client.readRecord(), (ApRecord{5, 23, bytes(kCatalogue)}));
    script->setSyncReply(bytes("<reply/>"));
    client.write(frame(6, 80, syncHeader(1)));
    // Status 0, so the login passed for a document also covers uploads.
    EXPECT_EQ(client.readRecord(), (ApRecord{6, 82, {0}}));
    client.write(frame(6, 80, syncChunk("a")));
    client.write(frame(6, 80, {3}));
    EXPECT_EQ(client.readRecord(), (ApRecord{6, 23, bytes("<reply/>")}));
    // Another connection logs in on its own.
    RawTlsClient other;
    connectAndUpgrade(other);
    other.write(frame(4, 22, configRequest("corp")));
    EXPECT_EQ(other.readRecord(), on(4, form));
    roundTrip();
    // The cancelled answer and the passing one. The second connection was shown the form but has
    // not answered it.
    EXPECT_EQ(script->log().loginAnswers().size(), 2u);
}

TEST_F(ApConfigServiceNet, ScriptsLoginsBeforeTheNextRequest) {
    // Served expects the document and Refused an alert. Dropped expects no record at all, which
    // the round trip at the end of each case confirms.
    enum Outcome { Served, Refused, Dropped };
    // The 24 bytes of a plain login, then the user name (9 + 2) and the password (9 + 2), make 46.
    const std::string userU("local.password\0do\0login\0username\0u\0password\0p\0", 46);
    // In the two-step case the literal is split ahead of 42 on purpose: written together, the zero
    // and the digits would be read as the single octal escape \042.
    const struct {
        const char* name;
        std::vector<ApLoginStep> steps;
        // An empty string is sent as an empty record, which counts as cancelling.
        std::vector<std::string> answers; // one per step
        Outcome outcome;
    } cases[] = {
        {"login form",
         {ApLoginStep::form({{"local.password", "Password"}}, {{"username", "u"}})},
         {userU},
         Served},
        {"wrong user",
         {ApLoginStep::form({{"local.password", "Password"}}, {{"username", "v"}})},
         {userU},
         Refused},
        {"cancelled", {ApLoginStep::form({{"local.password", "Password"}})}, {""}, Dropped},
        {"form then SecureMatrix",
         {ApLoginStep::form({{"local.password", "Password"}}),
          ApLoginStep::secureMatrix({}, {{"code", "42"}})},
         {userU, std::string("securematrix\0code\0"
                             "42\0",
                             21)},
         Served},
        {"endpoint check",
         {ApLoginStep::endpointCheck("c1", "p1", "t1", "scan.exe", {{"result", "ok"}})},
         {std::string("Probex\0do\0login\0result\0ok\0", 26)},
         Served},
        {"single sign-on",
         {ApLoginStep::singleSignOn("Sign on", {{0, "password", ""}}, {{"password", "s"}})},
         {std::string("password\0s\0", 11)},
         Served},
        {"single sign-on declined",
         {ApLoginStep::singleSignOn("Sign on", {{0, "password", ""}})},
         {""},
         Dropped},
    };
    uint16_t channel = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Applies to the next request of type 22 only, so it has to be set again for each case.
        script->loginBeforeNext(22, c.steps);
        client.write(frame(++channel, 22, configRequest("corp")));
        // Steps run strictly in turn: the second form is sent only after the first has been
        // answered. The expected record comes from the step itself, so this checks the order and
        // the channel rather than the bytes of a form.
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(client.readRecord(),
                      (ApRecord{channel, c.steps[i].recordType(), c.steps[i].payload()}));
            client.write(frame(channel, c.steps[i].answerType(), bytes(c.answers[i])));
        }
        if (c.outcome == Served) {
            EXPECT_EQ(client.readRecord(), (ApRecord{channel, 23, bytes(kCorp)}));
        } else if (c.outcome == Refused) {
            EXPECT_EQ(client.readRecord(),
                      (ApRecord{channel, 8, alertPayload(5030151, "Authentication failed")}));
        }
        // For a dropped request this pong must be the very next record.
        roundTrip();
    }
    // Only the scripted requests asked for a login.
    client.write(frame(++channel, 22, configRequest("corp")));
    EXPECT_EQ(client.readRecord(), (ApRecord{channel, 23, bytes(kCorp)}));
    const auto answers = script->log().loginAnswers();
    // Seven cases, one of them with two steps, give eight answers. The indexes therefore shift by
    // one after the two-step case: 6 is the single sign-on and 7 the declined one.
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_TRUE(answers[0].accepted);
    // A wrong answer is told apart from a cancelled one: neither flag is set.
    EXPECT_FALSE(answers[1].accepted || answers[1].cancelled);
    EXPECT_TRUE(answers[2].cancelled);
    EXPECT_EQ(answers[6].type, 11);
    EXPECT_TRUE(answers[7].cancelled);
}

} // namespace
