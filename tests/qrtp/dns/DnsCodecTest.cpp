// The DNS message and record codec shared by the DNS proxy and the registration.
#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/dns/DnsDump.h"
#include "qrtp/dns/DnsMessage.h"
#include "qrtp/dns/DnsNameCodec.h"
#include "qrtp/dns/DnsWire.h"
#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/record/QRTPErrors.h"

#include "fixtures/log/EzoCode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reference messages printed by tests/fixtures/dns_reference_messages.py (dnspython).
constexpr const char* kQueryA = "12340100000100000000000004686f7374076578616d706c6503636f6d0000010001";
constexpr const char* kAnswerTwoA = "12348100000100020000000004686f7374076578616d706c6503636f6d0000010001c00c"
                                    "000100010001234500040a000002c00c0001"
                                    "00010001234500040a000001";
constexpr const char* kSoaNegative = "00028103000100000001000004686f7374076578616d706c6503636f6d0000060001c01"
                                     "1000600010000012c0021026e73c011056164"
                                     "6d696ec0110000000100000e1000000258000151800000012c";
constexpr const char* kUpdateReplace =
    "000328000001000000020000076578616d706c6503636f6d000006000104686f7374076578616d706c6503636f6d0000ff00ff00"
    "0000"
    "00000004686f7374076578616d706c6503636f6d00000100010000000000040a090007";

// Takes two digits for a byte; a single digit left at the end is dropped, and a pair that does not
// start with a hex digit makes stoi throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The buffer's contents up to its length, as a vector, so that a failed comparison prints the
// bytes.
Bytes bufferBytes(const ByteBuffer& buffer) {
    return Bytes(buffer.data(), buffer.data() + buffer.getLength());
}

std::string textOf(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.getLength()));
}

// A 12-byte header of zeros followed by the given bytes, so that offsets match real messages.
Bytes afterHeader(const Bytes& tail) {
    Bytes message(DNS_HEADER_SIZE, 0);
    message.insert(message.end(), tail.begin(), tail.end());
    return message;
}

TEST(DnsCodecTest, HostNameIsWrittenAsLabelsAndAZeroByte) {
    ByteBuffer out(0);
    writeDnsName("host.example.com", out);
    const Bytes expected = {4, 'h', 'o', 's', 't', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
    EXPECT_EQ(bufferBytes(out), expected);
}

TEST(DnsCodecTest, NamesWithEmptyOrLongLabels) {
    struct Case {
        const char* name;
        Bytes expected;
    };
    // The empty name is just the closing zero byte, and a dot at the end adds no label. An empty
    // label in the middle ends the name, so the b of a..b is not written.
    const Case cases[] = {
        {"", {0}},
        {"a.b.", {1, 'a', 1, 'b', 0}},
        {"a..b", {1, 'a', 0}},
    };
    for (const Case& c : cases) {
        ByteBuffer out(0);
        writeDnsName(c.name, out);
        EXPECT_EQ(bufferBytes(out), c.expected) << c.name;
    }
    ByteBuffer out(0);
    // A label's length has six bits, so 63 is the most it can be. The label of 64 is refused
    // before its length byte goes out, which leaves the buffer empty.
    EXPECT_EQ(ezoCodeOf([&] { writeDnsName(std::string(64, 'x') + ".test", out); }), qrtp::kInvalidDnsRecord);
    EXPECT_EQ(out.getLength(), 0);
}

TEST(DnsCodecTest, QueryEncodesAsDnspythonDoes) {
    DnsMessage query(0x1234, DNS_FLAGS_QUERY);
    // The test sets no counts: adding a question or a record raises the matching one in the
    // header.
    query.addQuestion(std::make_unique<DnsQuestion>("host.example.com", DNS_TYPE_A, DNS_CLASS_IN));
    ByteBuffer out(0);
    query.encode(out);
    EXPECT_EQ(bufferBytes(out), fromHex(kQueryA));
}

TEST(DnsCodecTest, UpdateEncodesAsDnspythonDoesWithoutCompression) {
    DnsMessage update(3, DNS_FLAGS_UPDATE);
    update.addQuestion(std::make_unique<DnsQuestion>("example.com", DNS_TYPE_SOA, DNS_CLASS_IN));
    // In a DNS update, type ANY with class ANY, no time to live and no data deletes what the name
    // has. It has to come before the new address, since a server applies the records in order and
    // would otherwise delete that too.
    update.addAuthority(
        std::make_unique<DnsRecord>("host.example.com", DNS_TYPE_ANY, DNS_CLASS_ANY, 0, 0, nullptr));
    const uint8_t address[4] = {10, 9, 0, 7};
    update.addAuthority(
        std::make_unique<DnsRecord>("host.example.com", DNS_TYPE_A, DNS_CLASS_IN, 0, 4, address));
    EXPECT_EQ(update.header()->questionCount, 1);
    EXPECT_EQ(update.header()->authorityCount, 2);
    ByteBuffer out(0);
    update.encode(out);
    // The repeated names are written out in full, with no pointers, so the bytes can be compared
    // with the reference as they are.
    EXPECT_EQ(bufferBytes(out), fromHex(kUpdateReplace));
}

TEST(DnsCodecTest, CompressedAnswerDecodes) {
    const Bytes wire = fromHex(kAnswerTwoA);
    DnsMessage message;
    message.decode(wire.data(), static_cast<int>(wire.size()));
    ASSERT_NE(message.header(), nullptr);
    EXPECT_EQ(message.header()->id, 0x1234);
    EXPECT_EQ(message.header()->flags, 0x8100);
    ASSERT_EQ(message.questions().size(), 1u);
    EXPECT_EQ(message.questions()[0]->getName(), "host.example.com");
    ASSERT_EQ(message.answers().size(), 2u);
    EXPECT_EQ(message.header()->answerCount, 2);
    const uint8_t last[] = {2, 1};
    for (size_t i = 0; i < 2; ++i) {
        const DnsRecord& record = *message.answers()[i];
        // The answers hold only a pointer to the question's name, yet the record gives the full
        // text.
        EXPECT_EQ(record.getName(), "host.example.com");
        EXPECT_EQ(record.getType(), DNS_TYPE_A);
        EXPECT_EQ(record.getClass(), DNS_CLASS_IN);
        EXPECT_EQ(record.getTimeToLive(), 0x00012345u);
        EXPECT_EQ(bufferBytes(record.getData()), (Bytes{10, 0, 0, last[i]}));
    }
}

TEST(DnsCodecTest, NegativeSoaAnswerNamesTheZone) {
    const Bytes wire = fromHex(kSoaNegative);
    DnsMessage message;
    message.decode(wire.data(), static_cast<int>(wire.size()));
    // Response code 3 says that the name does not exist.
    EXPECT_EQ(message.header()->responseCode(), 3);
    EXPECT_TRUE(message.answers().empty());
    ASSERT_EQ(message.authorities().size(), 1u);
    // The zone's name is a pointer into the middle of the question's name: host takes 5 bytes from
    // offset 12, so example.com starts at 17.
    EXPECT_EQ(message.authorities()[0]->getName(), "example.com");
    EXPECT_EQ(message.authorities()[0]->getType(), DNS_TYPE_SOA);
    EXPECT_EQ(message.authorities()[0]->getDataLength(), 0x21);
}

TEST(DnsCodecTest, MessageCutInAnyFieldIsInvalid) {
    const Bytes wire = fromHex(kAnswerTwoA);
    // Offsets in kAnswerTwoA: the question's name runs from 12 to 30, the first answer from 34.
    struct Case {
        const char* field;
        size_t length;
    };
    // The lengths fall inside one field after another. With 29 only the name's closing zero is
    // missing, with 35 half the pointer is left, and with 48 two of the four address bytes. At 50
    // the first answer is whole (34 + 16), but the header still promises a second.
    const Case cases[] = {
        {"empty", 0},
        {"header", 11},
        {"question name", 20},
        {"question name's zero byte", 29},
        {"question type", 31},
        {"question class", 33},
        {"answer name pointer", 35},
        {"answer type", 37},
        {"answer class", 39},
        {"answer time to live", 43},
        {"answer data length", 45},
        {"answer data", 48},
        {"second answer", 50},
        {"last byte", wire.size() - 1},
    };
    for (const Case& c : cases) {
        DnsMessage message;
        EXPECT_EQ(ezoCodeOf([&] { message.decode(wire.data(), static_cast<int>(c.length)); }),
                  qrtp::kInvalidDnsRecord)
            << c.field;
    }
    // The uncut message gives code 0, no error, so the failures above come from the cuts and not
    // from the message itself.
    DnsMessage whole;
    EXPECT_EQ(ezoCodeOf([&] { whole.decode(wire.data(), static_cast<int>(wire.size())); }), 0u);
}

TEST(DnsCodecTest, FailedDecodeKeepsWhatCameBefore) {
    const Bytes wire = fromHex(kAnswerTwoA);
    DnsMessage message;
    // The 50 bytes end right after the first answer, so the decoder fails on the second.
    EXPECT_EQ(ezoCodeOf([&] { message.decode(wire.data(), 50); }), qrtp::kInvalidDnsRecord);
    EXPECT_EQ(message.questions().size(), 1u);
    EXPECT_EQ(message.answers().size(), 1u);
    // The wire header says 2, but after the failure the count is 1: it matches the records held,
    // so code that loops by the count stays within the list.
    EXPECT_EQ(message.header()->answerCount, 1);
}

TEST(DnsCodecTest, PointerToAnEarlierSuffixDecodes) {
    // example.com at 12, then x and a pointer to it at 25.
    const Bytes message =
        afterHeader({7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 1, 'x', 0xC0, 12});
    ByteBuffer name(0);
    // The result is the number of bytes the name takes at its own position: 2 for the label x and
    // 2 for the pointer. What lies behind the pointer does not count, so a caller can add the
    // result to reach the next field.
    EXPECT_EQ(readDnsName(message.data(), static_cast<int>(message.size()), 25, &name, 0), 4);
    EXPECT_EQ(textOf(name), "x.example.com");
    // Without a buffer the name is only measured, with the same result.
    EXPECT_EQ(readDnsName(message.data(), static_cast<int>(message.size()), 25, nullptr, 0), 4);
}

TEST(DnsCodecTest, NameOfOnlyAZeroByteIsEmpty) {
    const Bytes message = afterHeader({0});
    ByteBuffer name(0);
    // Even the empty name takes one byte, so a caller still moves forward.
    EXPECT_EQ(readDnsName(message.data(), static_cast<int>(message.size()), 12, &name, 0), 1);
    EXPECT_EQ(textOf(name), "");
}

// A label holding a dot has no text that writes back as the same name: [.corp][example] would be
// read as ".corp.example" and written as the labels of another name; a reserved label type would
// be an empty label. Neither reader takes them.
TEST(DnsCodecTest, ALabelHoldingADotOrOfAReservedTypeIsRefused) {
    // In the pointer case the bad name takes the 5 bytes from 12 to 16, so reading starts at 17
    // with a good label and meets the dot only after the jump. A type byte of 0x41 with its top
    // bits masked off would pass for a label of length 1, which is why the top bits have to be
    // checked.
    const struct {
        const char* what;
        Bytes message;
        int position;
    } cases[] = {
        {"first label", afterHeader({5, '.', 'c', 'o', 'r', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}),
         12},
        {"last label", afterHeader({1, 'a', 3, 'b', '.', 'c', 0}), 12},
        {"only a dot", afterHeader({1, '.', 0}), 12},
        {"behind a pointer", afterHeader({3, 'a', '.', 'b', 0, 1, 'x', 0xC0, 12}), 17},
        // The reserved label types 0x40 and 0x80 are no labels (an empty one when read as such).
        {"type 0x40 between labels",
         afterHeader({4, 'c', 'o', 'r', 'p', 0x40, 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}), 12},
        {"type 0x80 between labels",
         afterHeader({4, 'c', 'o', 'r', 'p', 0x80, 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}), 12},
        {"type 0x41 first", afterHeader({0x41, 'a', 0}), 12},
        {"type 0xBF last", afterHeader({1, 'a', 0xBF, 0}), 12},
    };
    // Two decoders read the same bytes and must agree: readDnsName throws, while decodeDnsName
    // reports the refusal by returning false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer name(0);
        EXPECT_EQ(ezoCodeOf([&] {
                      readDnsName(c.message.data(), static_cast<int>(c.message.size()), c.position, &name, 0);
                  }),
                  qrtp::kInvalidDnsRecord);
        std::string text;
        size_t end = 0;
        EXPECT_FALSE(
            decodeDnsName(c.message.data(), c.message.size(), static_cast<size_t>(c.position), text, end));
    }
}

// Builds a message of count pointers after a root name at 12, each pointing to the one before.
Bytes pointerChain(int count) {
    Bytes tail = {0};
    for (int i = 0; i < count; ++i) {
        // The root name takes one byte at 12, so the pointers start at 13 and take 2 bytes apiece.
        // The first points to 12, the second to 13, the third to 15.
        const size_t target = DNS_HEADER_SIZE + (i == 0 ? 0 : 1 + 2 * (static_cast<size_t>(i) - 1));
        // The two top bits mark a pointer and the rest holds the target's high bits. These matter
        // in a long chain: the last of 128 pointers has the target 265, which does not fit the low
        // byte.
        tail.push_back(static_cast<uint8_t>(0xC0 | target >> 8));
        tail.push_back(static_cast<uint8_t>(target));
    }
    return afterHeader(tail);
}

TEST(DnsCodecTest, PointersThatCouldLoopOrOverrunAreInvalid) {
    const std::string label63(63, 'y');
    Bytes longName;
    // Five labels of 63 take 5 * 64 + 1 = 321 bytes, well past the 255 a name may have, although
    // no single label is too long.
    for (int i = 0; i < 5; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), label63.begin(), label63.end());
    }
    longName.push_back(0);
    struct Case {
        const char* what;
        Bytes message;
        int position;
    };
    // Pointing backwards is not enough to end a loop: in the third case the target 12 lies before
    // the pointer at 14, but reading on from there leads to the same pointer again. In the fourth,
    // reading from 16 jumps back to 12, whose pointer leads forward to 16.
    const Case cases[] = {
        {"pointer to itself", afterHeader({0xC0, 12}), 12},
        {"pointer forward", afterHeader({0xC0, 14, 1, 'a', 0}), 12},
        {"label then pointer to its own start", afterHeader({1, 'a', 0xC0, 12}), 12},
        {"two names pointing at each other", afterHeader({1, 'a', 0xC0, 16, 1, 'b', 0xC0, 12}), 16},
        {"half a pointer", afterHeader({1, 'a', 0xC0}), 12},
        {"label past the end", afterHeader({5, 'a', 'b'}), 12},
        {"no zero byte", afterHeader({1, 'a'}), 12},
        {"more than 255 characters", afterHeader(longName), 12},
        {"more pointers than a name has labels", pointerChain(128), static_cast<int>(12 + 1 + 2 * 127)},
    };
    for (const Case& c : cases) {
        ByteBuffer name(0);
        EXPECT_EQ(ezoCodeOf([&] {
                      readDnsName(c.message.data(), static_cast<int>(c.message.size()), c.position, &name, 0);
                  }),
                  qrtp::kInvalidDnsRecord)
            << c.what;
    }
    // The longest chain still accepted. A name of 255 bytes has at most 127 labels, as a label
    // takes at least 2 bytes and the closing zero one. Reading starts at the last pointer, at 265,
    // and gives 2, the bytes of that pointer alone.
    const Bytes chain = pointerChain(127);
    EXPECT_EQ(readDnsName(chain.data(), static_cast<int>(chain.size()), static_cast<int>(12 + 1 + 2 * 126),
                          nullptr, 0),
              2);
}

TEST(DnsCodecTest, NoDataIsInvalid) {
    const uint8_t byte = 0;
    // A null message is refused whatever its length says, and so is a length of 0 with a valid
    // address.
    EXPECT_EQ(ezoCodeOf([] { readDnsName(nullptr, 10, 0, nullptr, 0); }), qrtp::kInvalidDnsRecord);
    EXPECT_EQ(ezoCodeOf([&] { readDnsName(&byte, 0, 0, nullptr, 0); }), qrtp::kInvalidDnsRecord);
}

TEST(DnsCodecTest, RecordWithoutDataEndsAfterItsFixedFields) {
    const Bytes message = afterHeader({0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xAA});
    DnsRecord record;
    // DnsRecord::decode returns the offset after the record, not a byte count as readDnsName does.
    // The fixed part is 1 byte of name, 2 of type, 2 of class, 4 of time to live and 2 of length,
    // 11 in all, and the 0xAA behind it is left alone.
    EXPECT_EQ(record.decode(message.data(), static_cast<int>(message.size()), 12), 12 + 11);
    EXPECT_EQ(record.getDataLength(), 0);
    EXPECT_EQ(record.getData().getLength(), 0);
    EXPECT_EQ(record.getType(), DNS_TYPE_ANY);
}

TEST(DnsCodecTest, RecordDataPastTheEndIsInvalid) {
    // The length field says 5 but only 4 bytes follow, one short, which catches a bounds check
    // that is off by one.
    const Bytes message = afterHeader({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4});
    DnsRecord record;
    EXPECT_EQ(ezoCodeOf([&] { record.decode(message.data(), static_cast<int>(message.size()), 12); }),
              qrtp::kInvalidDnsRecord);
}

TEST(DnsCodecTest, DumpPrintsARecordAndItsAddress) {
    const Bytes wire = fromHex(kAnswerTwoA);
    testing::internal::CaptureStdout();
    // 34 is where the first answer starts. The result is the size of the record: 2 for the
    // pointer, 10 for the fixed fields and 4 for the address.
    const int occupied = dumpDnsRecord(wire.data(), static_cast<int>(wire.size()), 34);
    // Ends the capture before the checks, so that their own messages reach the real output.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(occupied, 16);
    EXPECT_EQ(printed, "    Name....: host.example.com\n"
                       "    Type....: 0x0001\n"
                       "    Class...: 0x0001\n"
                       "    TTL.....: 0x00012345\n"
                       "    Data len: 0x0004\n"
                       "    IP......: 10.0.0.2\n");
}

TEST(DnsCodecTest, DumpPrintsOtherDataAsBytes) {
    const Bytes wire = fromHex(kSoaNegative);
    testing::internal::CaptureStdout();
    dumpDnsQuestion(wire.data(), static_cast<int>(wire.size()), 12);
    const std::string question = testing::internal::GetCapturedStdout();
    EXPECT_EQ(question, "    Name.: host.example.com\n    Type.: 0x0006\n    Class: 0x0001\n");
    testing::internal::CaptureStdout();
    dumpDnsRecord(wire.data(), static_cast<int>(wire.size()), 34);
    const std::string record = testing::internal::GetCapturedStdout();
    // Data other than an address is printed as it lies in the message: the pointer C0 11 stays two
    // bytes and is not followed.
    EXPECT_NE(record.find("    Data....: 02 6E 73 C0 11 "), std::string::npos) << record;
}

} // namespace
