// The DNS message reading and answer building of the DNS proxy.
#include "fixtures/peers/DnsTestSupport.h"
#include "qrtp/dnsproxy/DnsAnswerSource.h"
#include "qrtp/dnsproxy/DnsLocalAnswer.h"
#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/dnsproxy/DnsQueryQuestion.h"

#include <gtest/gtest.h>

namespace {

using dnstest::Bytes;
using dnstest::labels;
using dnstest::query;
using dnstest::queryWithName;

DnsQueryQuestion::Read readQuestion(const Bytes& message, DnsQueryQuestion& question) {
    return question.read(message.data(), message.size());
}

TEST(DnsQuestionTest, ReadsNameTypeAndClassOfAPlainQuery) {
    const Bytes message = query(0x1234, "www.Example.corp", 1, 1);
    DnsQueryQuestion question;
    ASSERT_EQ(readQuestion(message, question), DnsQueryQuestion::Read::Complete);
    EXPECT_EQ(question.name, "www.Example.corp");
    EXPECT_EQ(question.nameEnd, 12u + 18u);
    EXPECT_EQ(question.needed, message.size());
    EXPECT_EQ(question.type, 1);
    EXPECT_EQ(question.qclass, 1);
}

// A label byte of 0xC0 or more inside a label is text (UTF-8 here), not a pointer: the type and
// class after the name are read where they are.
TEST(DnsQuestionTest, LabelBytesAboveBFAreTextNotPointers) {
    // A hex escape in a string literal takes in every hex digit that follows it. Here each one is
    // followed by a backslash or a dot, so the literal does not have to be split.
    const std::string utf8 = "caf\xC3\xA9.\xC3\xBC\xC3\xA9.corp";
    // Type 28 (AAAA) differs from class 1, so reading the two fields in the wrong order would
    // show.
    const Bytes message = query(7, utf8, 28, 1);
    DnsQueryQuestion question;
    ASSERT_EQ(readQuestion(message, question), DnsQueryQuestion::Read::Complete);
    EXPECT_EQ(question.name, utf8);
    EXPECT_EQ(question.type, 28);
    EXPECT_EQ(question.qclass, 1);
    EXPECT_EQ(question.needed, message.size());
}

TEST(DnsQuestionTest, OnlyStandardQueriesWithAQuestionHaveAName) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint16_t questions;
        DnsQueryQuestion::Read expected;
    };
    // The opcode sits in bits 11 to 14 of the flags: 1 gives 0x0800, 2 gives 0x1000 and 5 gives
    // 0x2800. The extra 0x0100 in most rows is RD (recursion desired), which a plain query may
    // carry.
    const Case cases[] = {
        {"standard query", 0x0100, 1, DnsQueryQuestion::Read::Complete},
        {"response (QR)", 0x8100, 1, DnsQueryQuestion::Read::NoName},
        {"opcode 1", 0x0900, 1, DnsQueryQuestion::Read::NoName},
        {"opcode 2", 0x1000, 1, DnsQueryQuestion::Read::NoName},
        {"opcode 5 (update)", 0x2800, 1, DnsQueryQuestion::Read::NoName},
        {"truncated (TC)", 0x0300, 1, DnsQueryQuestion::Read::NoName},
        {"no question", 0x0100, 0, DnsQueryQuestion::Read::NoName},
    };
    for (const Case& c : cases) {
        // Name, type and class are the same for every case, so only the flags and the question
        // count can change the result.
        const Bytes message = queryWithName(1, labels("a.corp"), 1, 1, c.flags, c.questions);
        DnsQueryQuestion question;
        EXPECT_EQ(readQuestion(message, question), c.expected) << c.what;
    }
}

TEST(DnsQuestionTest, NamesThatCannotBeDecodedGiveNoName) {
    struct Case {
        const char* what;
        Bytes name;
    };
    const Bytes longLabel(64, 'x');
    // Each label of 60 bytes is within the 63 a DNS label may have, so it is the total length
    // alone that makes this name fail.
    Bytes tooLong;
    for (int i = 0; i < 5; ++i) { // 5 x (1 + 60) = 305 text bytes with dots
        tooLong.push_back(60);
        tooLong.insert(tooLong.end(), 60, 'n');
    }
    tooLong.push_back(0);
    // The question's name starts at offset 12, right after the header, so the pointer {0xC0, 12}
    // leads back to itself. {0xC0, 0x01} points at offset 1, inside the message id.
    const Case cases[] = {
        {"empty name", {0}},
        {"label past the end", {10, 'a', 'b'}},
        {"pointer below 2", {0xC0, 0x01}},
        {"pointer to itself (loop)", {0xC0, 12}},
        {"name over 255 characters", tooLong},
        {"zero byte inside a label", {3, 'a', 0, 'b', 0}},
        {"pointer cut off", {0xC0}},
    };
    for (const Case& c : cases) {
        Bytes message = queryWithName(1, c.name);
        // The type and class normally follow the name. Without the cut, the first byte of the type
        // would serve as the second half of the lone 0xC0 pointer byte.
        if (c.name == Bytes{10, 'a', 'b'} || c.name == Bytes{0xC0})
            message.resize(12 + c.name.size()); // nothing after the name
        DnsQueryQuestion question;
        EXPECT_EQ(readQuestion(message, question), DnsQueryQuestion::Read::NoName) << c.what;
    }
}

TEST(DnsQuestionTest, PointersAreFollowedUpToFourLevels) {
    // Labels behind the question: "corp" at 12+, then pointers chaining to it.
    auto chain = [](int levels) {
        // The two pointer bytes lie at offsets 12 and 13, followed by 4 bytes of type and class,
        // so the labels of "corp" start at offset 18.
        Bytes message = queryWithName(1, {0xC0, 0}); // pointer patched below
        const size_t corp = message.size();
        Bytes tail = labels("corp");
        message.insert(message.end(), tail.begin(), tail.end());
        size_t target = corp;
        // Each round appends a pointer to the previous target and becomes the target itself, so
        // the question's pointer starts a chain of exactly "levels" pointers. For 2 levels, "corp"
        // is at 18, a pointer to it at 24, and the question gets 0xC0, 24.
        for (int i = 1; i < levels; ++i) {
            const size_t at = message.size();
            // The two top bits mark a pointer and the other 14 are the offset. The shift binds
            // tighter than the OR, so no parentheses are needed.
            message.push_back(static_cast<uint8_t>(0xC0 | target >> 8));
            message.push_back(static_cast<uint8_t>(target & 0xFF));
            target = at;
        }
        message[12] = static_cast<uint8_t>(0xC0 | target >> 8);
        message[13] = static_cast<uint8_t>(target & 0xFF);
        return message;
    };
    for (int levels = 1; levels <= 4; ++levels) {
        DnsQueryQuestion question;
        ASSERT_EQ(readQuestion(chain(levels), question), DnsQueryQuestion::Read::Complete) << levels;
        EXPECT_EQ(question.name, "corp");
        // The type and class are read from nameEnd, so it has to stay behind the question's own
        // two pointer bytes (12 + 2), wherever the pointers lead.
        EXPECT_EQ(question.nameEnd, 14u) << "the name ends after its first pointer";
    }
    DnsQueryQuestion question;
    // This chain has no loop and ends in a readable name, so the limit on levels is the only
    // reason to refuse it.
    EXPECT_EQ(readQuestion(chain(5), question), DnsQueryQuestion::Read::NoName);
}

TEST(DnsQuestionTest, AQuestionWithoutTypeAndClassIsIncomplete) {
    Bytes message = query(1, "a.corp");
    // "a.corp" makes a message of 12 + 8 + 4 = 24 bytes. Cutting it to 21 leaves the name whole
    // and one byte of the type, and needed must still report 24.
    message.resize(message.size() - 3);
    DnsQueryQuestion question;
    ASSERT_EQ(readQuestion(message, question), DnsQueryQuestion::Read::Incomplete);
    EXPECT_EQ(question.needed, message.size() + 3);
}

TEST(DnsNameTest, NetbiosNamesDecodeUpToTheirPadding) {
    EXPECT_EQ(decodeNetbiosName(dnstest::netbiosEncoded("FILESERVER")), "FILESERVER");
    EXPECT_EQ(decodeNetbiosName(dnstest::netbiosEncoded("WORKGROUP", 0x1B)), "WORKGROUP");
    // Each character is sent as two letters, 'A' plus the high and 'A' plus the low half of its
    // byte: E is 4 and B is 1, which gives 0x41, 'A'.
    EXPECT_EQ(decodeNetbiosName("EB"), "A");
    EXPECT_EQ(decodeNetbiosName("EBE"), "A") << "an odd letter is left over";
    EXPECT_EQ(decodeNetbiosName(""), "");
}

// The return value is the number of bytes written including the closing zero, and 0 means the name
// could not be written. In "a..b" the empty part ends the name, so "b" is dropped and 3 bytes
// remain.
TEST(DnsNameTest, LabelsAreWrittenUpToAnEmptyPartAndMustFit) {
    uint8_t out[32] = {};
    ASSERT_EQ(writeDnsLabels("a.bc", out, sizeof out), 6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 'a', 2, 'b', 'c', 0}));
    ASSERT_EQ(writeDnsLabels("a..b", out, sizeof out), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 'a', 0}));
    // "abcdef" takes one length byte, six letters and the closing zero, 8 bytes in all, so 7 is
    // one too few and 8 just fits.
    EXPECT_EQ(writeDnsLabels("abcdef", out, 7), 0u) << "no room for the zero byte";
    EXPECT_EQ(writeDnsLabels("abcdef", out, 8), 8u);
    EXPECT_EQ(writeDnsLabels(std::string(64, 'x'), out, sizeof out), 0u);
}

TEST(DnsLocalAnswerTest, AddressAnswerFollowsTheQuestion) {
    Bytes message = query(0xBEEF, "a.corp", 1, 1, 0x0100);
    const size_t queryLength = message.size();
    // The answer is built in place behind the query, so the buffer needs spare room. The query's
    // own length is kept apart, since the size of the vector no longer tells where the query ends.
    message.resize(512);
    DnsQueryQuestion question;
    ASSERT_EQ(question.read(message.data(), queryLength), DnsQueryQuestion::Read::Complete);
    const size_t length =
        buildDnsAddressAnswer(message.data(), message.size(), question, dnstest::address(10, 9, 8, 7));
    // The answer repeats the name in full (8 bytes) and adds 14: type 2, class 2, time to live 4,
    // data length 2 and the address 4.
    ASSERT_EQ(length, queryLength + 8 + 14);
    message.resize(length);
    // 0x8400 is QR and AA; the RD bit of the query (0x0100) does not come back in the answer.
    Bytes expected = query(0xBEEF, "a.corp", 1, 1, 0x8400);
    expected[7] = 1; // ANCOUNT
    // After the name come type 1, class 1, a time to live of 10 seconds, the data length 4 and the
    // address.
    const Bytes answer = {1, 'a', 4, 'c', 'o', 'r', 'p', 0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 10, 9, 8, 7};
    expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(message, expected);
    // No room: nothing is built.
    EXPECT_EQ(buildDnsAddressAnswer(message.data(), queryLength + 10, question, 0), 0u);
}

TEST(DnsLocalAnswerTest, NetbiosAnswerKeepsTheNameInPlace) {
    const std::string encoded = dnstest::netbiosEncoded("FILESERVER");
    Bytes message = query(0x0102, encoded, 32, 1, 0x0110);
    const size_t queryLength = message.size();
    message.resize(512);
    DnsQueryQuestion question;
    ASSERT_EQ(question.read(message.data(), queryLength), DnsQueryQuestion::Read::Complete);
    const size_t length =
        buildNetbiosAnswer(message.data(), message.size(), question, dnstest::address(10, 0, 0, 5));
    // The record takes the place of the question's 4 bytes of type and class: type 2, class 2,
    // time to live 4, data length 2, name flags 2 and address 4 make 16.
    ASSERT_EQ(length, queryLength - 4 + 16);
    message.resize(length);
    // The question count is 0 and the answer count 1: the name that belonged to the question now
    // belongs to the answer record.
    Bytes expected = {0x01, 0x02, 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes name = labels(encoded);
    expected.insert(expected.end(), name.begin(), name.end());
    const Bytes record = {0, 0x20, 0, 1, 0, 0, 0, 0, 0, 6, 0x60, 0x00, 10, 0, 0, 5};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(message, expected);
}

TEST(DnsMessageTest, AuthorityFlagsAreClearedAlone) {
    // Only AA (0x04 in byte 2) and RA (0x80 in byte 3) go. QR and RD stay in 0x81, and the
    // response code 3 survives in 0x03.
    uint8_t header[12] = {0, 1, 0x85, 0x83, 0, 1};
    clearDnsAuthorityFlags(header);
    EXPECT_EQ(header[2], 0x81);
    EXPECT_EQ(header[3], 0x03);
}

class NoLocalTable : public LocalAddresses {
public:
    bool isLocalAddress(uint32_t) override { return false; }
    bool isLocalBroadcastAddress(uint32_t address) override { return address == broadcast; }
    uint32_t broadcast = dnstest::address(192, 168, 7, 255);
};

TEST(DnsAnswerSourceTest, OnlyTheServerAskedOrTheBroadcastNetworkMayAnswer) {
    using dnstest::address;
    NoLocalTable table;
    const platform::Ipv4Endpoint server{address(10, 0, 0, 53), htons(53)};
    struct Case {
        const char* what;
        platform::Ipv4Endpoint sender;
        platform::Ipv4Endpoint asked;
        bool broadcast;
        bool expected;
    };
    const Case cases[] = {
        {"the server and port asked", server, server, false, true},
        {"the server from another port", {server.address, htons(5353)}, server, false, false},
        {"another host, the right port", {address(10, 0, 0, 54), htons(53)}, server, false, false},
        {"directed broadcast, host inside",
         {address(192, 168, 1, 20), htons(137)},
         {address(192, 168, 1, 255), htons(137)},
         true,
         true},
        {"directed broadcast, host outside",
         {address(192, 168, 2, 20), htons(137)},
         {address(192, 168, 1, 255), htons(137)},
         true,
         false},
        {"directed broadcast, the broadcast itself",
         {address(192, 168, 1, 255), htons(137)},
         {address(192, 168, 1, 255), htons(137)},
         true,
         false},
        {"limited broadcast, host on a local network",
         {address(192, 168, 7, 9), htons(137)},
         {0xFFFFFFFF, htons(137)},
         true,
         true},
        {"limited broadcast, host elsewhere",
         {address(172, 16, 7, 9), htons(137)},
         {0xFFFFFFFF, htons(137)},
         true,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAnswerSource(c.sender, c.asked, c.broadcast, table), c.expected) << c.what;
}

} // namespace
