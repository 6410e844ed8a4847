/*
 * Checks what QRTPWriter puts on the wire about the local machine: its IPv4 table, Ethernet
 * address, computer name and the addresses of a named host. Most tests install a
 * FakeNetInterfaces, set its fields and run one write call through writeWith, which hands back the
 * result and the bytes written. The tests whose names begin with System run without a fake and
 * compare platform::NetInterfaces::current() with /proc, sysfs and the ip command. The installed
 * interface object is shared by the whole process, so a fake must be gone before such a test
 * starts.
 */
#include "platform/netconfig/NetInterfaces.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Filler for fresh buffers. A byte that still holds it after a call counts as not written.
constexpr uint8_t untouched = 0xEE;

uint32_t networkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Describes another computer for as long as it lives.
class FakeNetInterfaces : public platform::NetInterfaces {
public:
    FakeNetInterfaces() { platform::NetInterfaces::install(this); }
    // The System tests ask current() in the same process, so the pointer to this object must not
    // stay installed after its lifetime.
    ~FakeNetInterfaces() override { platform::NetInterfaces::install(nullptr); }

    // An unset table reports failure, while a set but empty one is a success with no entries. The
    // writer treats them differently: nothing written for the first, a zero count for the second.
    bool localIpv4Addresses(std::vector<platform::InterfaceIpv4Address>& out) override {
        if (!table)
            return false;
        out = *table;
        return true;
    }
    bool ethernetAddress(uint8_t (&out)[6]) override {
        if (!mac)
            return false;
        // The whole vector is copied into a six-byte array, so a test that sets mac must give it
        // exactly six bytes.
        std::copy(mac->begin(), mac->end(), out);
        return true;
    }
    std::string computerName() override { return name; }

    std::optional<std::vector<platform::InterfaceIpv4Address>> table;
    std::optional<Bytes> mac;
    std::string name;
};

// Runs write over a fresh buffer of the given capacity (with spare bytes behind it).
struct Written {
    bool result = false;
    Bytes bytes;
};

// The writer is told only the capacity, not the eight spare bytes. They keep the check at
// getLength() inside the vector even when an item fills the capacity completely.
template <typename F> Written writeWith(uint32_t capacity, F write) {
    Bytes buffer(capacity + 8, untouched);
    QRTPWriter writer(buffer.data(), capacity);
    Written w;
    w.result = write(writer);
    w.bytes.assign(buffer.begin(), buffer.begin() + writer.getLength());
    // The reported length must agree with the bytes touched: the first byte behind it still holds
    // the filler.
    EXPECT_EQ(buffer[writer.getLength()], untouched);
    return w;
}

platform::InterfaceIpv4Address entry(uint8_t last, uint8_t maskBits) {
    return {networkOrder(10, 0, 0, last),
            maskBits == 24 ? networkOrder(255, 255, 255, 0) : networkOrder(255, 0, 0, 0)};
}

// The item is a count byte followed by nine bytes for each address: the length 4, the address and
// the mask. Zero addresses are left out, and at most ten entries are written.
TEST(QRTPHostInfoTest, LocalAddressTable) {
    struct Case {
        const char* name;
        std::vector<platform::InterfaceIpv4Address> table;
        Bytes expected;
    };
    std::vector<platform::InterfaceIpv4Address> twelve;
    Bytes firstTen = {10};
    for (uint8_t i = 1; i <= 12; ++i) {
        twelve.push_back(entry(i, 24));
        if (i == 3)
            twelve.push_back({0, networkOrder(255, 255, 255, 255)}); // not counted, not written
        if (i <= 10)
            firstTen.insert(firstTen.end(), {4, 10, 0, 0, i, 255, 255, 255, 0});
    }
    const std::vector<Case> cases = {
        {"twelveCappedAtTen", twelve, firstTen},
        {"empty", {}, {0}},
        {"onlyZero", {{0, 0}}, {0}},
        {"loopbackAndLan",
         {{networkOrder(127, 0, 0, 1), networkOrder(255, 0, 0, 0)},
          {networkOrder(192, 168, 1, 20), networkOrder(255, 255, 255, 0)}},
         {2, 4, 127, 0, 0, 1, 255, 0, 0, 0, 4, 192, 168, 1, 20, 255, 255, 255, 0}},
    };
    FakeNetInterfaces fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.table = c.table;
        // The largest case takes 1 + 10 * 9 = 91 bytes, so the capacity of 255 never decides the
        // outcome.
        const Written w = writeWith(255, [](QRTPWriter& wr) { return wr.writeLocalAddresses(); });
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.bytes, c.expected);
    }
}

TEST(QRTPHostInfoTest, MissingInformationWritesNothing) {
    FakeNetInterfaces fake; // no table, no Ethernet adapter
    const Written table = writeWith(255, [](QRTPWriter& w) { return w.writeLocalAddresses(); });
    EXPECT_FALSE(table.result);
    EXPECT_TRUE(table.bytes.empty());
    const Written mac = writeWith(255, [](QRTPWriter& w) { return w.writeMacAddress(); });
    EXPECT_FALSE(mac.result);
    EXPECT_TRUE(mac.bytes.empty());
    const Written host = writeWith(255, [](QRTPWriter& w) { return w.writeHostAddresses(""); });
    EXPECT_FALSE(host.result);
    EXPECT_TRUE(host.bytes.empty());
}

// The Ethernet address goes out as six bare bytes, without a length in front. The computer name
// carries a length byte, so an empty name is still an item of one zero byte and a success.
TEST(QRTPHostInfoTest, MacAddressAndComputerName) {
    FakeNetInterfaces fake;
    fake.mac = Bytes{0x02, 0xFC, 0x00, 0x00, 0x00, 0x01};
    const Written mac = writeWith(255, [](QRTPWriter& w) { return w.writeMacAddress(); });
    EXPECT_TRUE(mac.result);
    EXPECT_EQ(mac.bytes, (Bytes{0x02, 0xFC, 0x00, 0x00, 0x00, 0x01}));

    const std::map<std::string, Bytes> names = {
        {"QUILL-PC7", {9, 'Q', 'U', 'I', 'L', 'L', '-', 'P', 'C', '7'}},
        {"", {0}},
    };
    for (const auto& [name, expected] : names) {
        SCOPED_TRACE(name);
        fake.name = name;
        const Written w = writeWith(255, [](QRTPWriter& wr) { return wr.writeComputerName(); });
        EXPECT_TRUE(w.result);
        EXPECT_EQ(w.bytes, expected);
    }

    // The length travels in one byte.
    fake.name = std::string(300, 'n');
    // A capacity of 400 has room for all 300 characters, so the cut to 255 comes from the length
    // byte and not from the buffer. The result is 1 + 255 = 256 bytes.
    const Written longName = writeWith(400, [](QRTPWriter& w) { return w.writeComputerName(); });
    ASSERT_EQ(longName.bytes.size(), 256u);
    EXPECT_EQ(longName.bytes[0], 255);
    EXPECT_EQ(longName.bytes[255], 'n');
}

// This item has a count byte and then five bytes for each address, the length 4 and the address,
// with no mask.
TEST(QRTPHostInfoTest, HostAddresses) {
    const Written numeric = writeWith(255, [](QRTPWriter& w) { return w.writeHostAddresses("10.1.2.3"); });
    EXPECT_TRUE(numeric.result);
    EXPECT_EQ(numeric.bytes, (Bytes{1, 4, 10, 1, 2, 3}));

    const Written local = writeWith(255, [](QRTPWriter& w) { return w.writeHostAddresses("localhost"); });
    EXPECT_TRUE(local.result);
    ASSERT_GE(local.bytes.size(), 6u);
    // The resolver may give more than one address for localhost, so the size is checked against
    // the count byte: one address makes 6 bytes, two make 11.
    EXPECT_EQ(local.bytes.size(), 1u + 5u * local.bytes[0]);
    EXPECT_EQ(Bytes(local.bytes.begin() + 1, local.bytes.begin() + 6), (Bytes{4, 127, 0, 0, 1}));
}

// Each writer puts down its whole item or nothing: one byte short, it throws and leaves the buffer.
TEST(QRTPHostInfoTest, TooSmallBufferThrowsWithoutWriting) {
    FakeNetInterfaces fake;
    fake.table = {entry(1, 24), entry(2, 8)};
    fake.mac = Bytes{1, 2, 3, 4, 5, 6};
    fake.name = "host";
    struct Case {
        const char* name;
        uint32_t fits; // the item's size
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*write)(QRTPWriter&);
    };
    // The sizes follow from the fake's data: 1 + 2 * 9 = 19 for two table entries, 1 + 5 = 6 for
    // one host address, 6 for the bare Ethernet address and 1 + 4 = 5 for "host".
    const std::vector<Case> cases = {
        {"localAddresses", 19, [](QRTPWriter& w) { return w.writeLocalAddresses(); }},
        {"hostAddresses", 6, [](QRTPWriter& w) { return w.writeHostAddresses("10.1.2.3"); }},
        {"macAddress", 6, [](QRTPWriter& w) { return w.writeMacAddress(); }},
        {"computerName", 5, [](QRTPWriter& w) { return w.writeComputerName(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte already written, so the item has exactly fits - 1 bytes of room.
        Bytes buffer(c.fits + 8, untouched);
        QRTPWriter writer(buffer.data(), c.fits);
        writer.writeUInt8(0x42);
        EXPECT_THROW(c.write(writer), QRTPBufferException);
        EXPECT_EQ(writer.getLength(), 1u);
        // The check starts at index 1 because index 0 holds the 0x42 written first.
        EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end(), [](uint8_t b) { return b == untouched; }));

        Bytes roomy(c.fits + 8, untouched);
        // The same capacity without the earlier byte must be enough. This shows that the throw
        // above came from the one missing byte and not from a limit set too low.
        QRTPWriter exact(roomy.data(), c.fits);
        EXPECT_TRUE(c.write(exact));
        EXPECT_EQ(exact.getLength(), c.fits);
    }
}

// ---------------------------------------------------------------- the system's own answers

std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, and one that can gives its first line
    // without the newline.
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(QRTPHostInfoTest, SystemComputerNameIsTheHostName) {
    const std::string hostName = fileText("/proc/sys/kernel/hostname");
    ASSERT_FALSE(hostName.empty());
    EXPECT_EQ(platform::NetInterfaces::current().computerName(), hostName);
    const Written w = writeWith(255, [](QRTPWriter& wr) { return wr.writeComputerName(); });
    // Linux limits host names to 64 bytes, so the length fits the one-byte prefix without being
    // cut.
    Bytes expected = {static_cast<uint8_t>(hostName.size())};
    expected.insert(expected.end(), hostName.begin(), hostName.end());
    EXPECT_EQ(w.bytes, expected);
}

// The first adapter in index order with link type 1 (Ethernet) that is up and not loopback, as
// sysfs lists them.
TEST(QRTPHostInfoTest, SystemEthernetAddressIsTheFirstUpEthernetAdapter) {
    // Keyed by interface index, so begin() is the lowest index whatever order the directory is
    // listed in.
    std::map<int, Bytes> candidates;
    for (const auto& dir : std::filesystem::directory_iterator("/sys/class/net")) {
        // The flags are hexadecimal text such as 0x1003. Bit 0x1 means up and bit 0x8 means
        // loopback, so 0x1003 passes the test below.
        const unsigned long flags = std::stoul(fileText(dir.path() / "flags"), nullptr, 16);
        if (fileText(dir.path() / "type") != "1" || (flags & 0x1) == 0 || (flags & 0x8) != 0)
            continue;
        Bytes mac;
        std::istringstream text(fileText(dir.path() / "address"));
        std::string part;
        // Splits at the colons and reads each part as hexadecimal, so "02:fc" gives 0x02 and 0xFC.
        while (std::getline(text, part, ':'))
            mac.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
        candidates[std::stoi(fileText(dir.path() / "ifindex"))] = mac;
    }
    uint8_t mac[6] = {};
    const bool found = platform::NetInterfaces::current().ethernetAddress(mac);
    // A machine without a suitable adapter is a valid result too: both sides must then find none,
    // and no address is compared.
    ASSERT_EQ(found, !candidates.empty());
    if (found) {
        EXPECT_EQ(Bytes(mac, mac + 6), candidates.begin()->second);
    }
}

// Compared with what iproute2 lists (address/prefix, in interface order).
TEST(QRTPHostInfoTest, SystemAddressTableMatchesIp) {
    // The -o option puts each address on a line of its own, which the parsing below relies on.
    FILE* pipe = popen("ip -o -4 addr show 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr)
        listing += chunk;
    // A missing ip command also ends here, since the shell then exits with a non-zero status.
    if (pclose(pipe) != 0 || listing.empty())
        GTEST_SKIP() << "ip cannot list the IPv4 addresses here";
    std::vector<std::string> expected;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word && word != "inet") {
        }
        if (words >> word)
            expected.push_back(word);
    }

    std::vector<platform::InterfaceIpv4Address> table;
    ASSERT_TRUE(platform::NetInterfaces::current().localIpv4Addresses(table));
    std::vector<std::string> actual;
    for (const platform::InterfaceIpv4Address& a : table) {
        uint8_t b[4];
        std::memcpy(b, &a.address, 4);
        uint32_t mask;
        std::memcpy(&mask, &a.mask, 4);
        const int prefix = __builtin_popcount(mask);
        actual.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                         "." + std::to_string(b[3]) + "/" + std::to_string(prefix));
    }
    EXPECT_EQ(actual, expected);

    const Written w = writeWith(255, [](QRTPWriter& wr) { return wr.writeLocalAddresses(); });
    EXPECT_TRUE(w.result);
    ASSERT_FALSE(w.bytes.empty());
    // The count byte stops at ten, while the table compared above holds all the addresses.
    EXPECT_EQ(w.bytes[0], std::min<size_t>(10, expected.size()));
}

} // namespace
