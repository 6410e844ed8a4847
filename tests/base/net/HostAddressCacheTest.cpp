// test-label: net
#include "base/net/HostAddressCache.h"
#include "base/ezo/Ezo.h"
#include "base/threads/ScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by countingResolver and fixedResolver and set to zero before each test. A test reads it
// to tell whether the cache answered by itself or asked the resolver again; failingResolver leaves
// it alone.
std::atomic<int> lookups{0};

// The system resolver, counted.
int countingResolver(const std::string& host, uint16_t port, std::vector<platform::Ipv4Endpoint>& out) {
    // Counted before the call, so lookups that fail are included; the test for unresolvable names
    // relies on this when it expects 2.
    ++lookups;
    return platform::resolveTcpIpv4(host, port, out);
}

// Three fixed addresses for any name, or none for "empty.test".
int fixedResolver(const std::string& host, uint16_t port, std::vector<platform::Ipv4Endpoint>& out) {
    ++lookups;
    // Success with nothing added to the list, a result distinct from a failure code.
    if (host == "empty.test")
        return 0;
    for (uint8_t last : {1, 2, 3}) {
        // Address and port are laid out byte by byte in network order and copied in, so the result
        // does not depend on the byte order of the machine. Port 443 = 0x01BB becomes the bytes
        // 0x01, 0xBB.
        const uint8_t a[4] = {10, 0, 0, last};
        const uint8_t p[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
        platform::Ipv4Endpoint e;
        std::memcpy(&e.address, a, 4);
        std::memcpy(&e.port, p, 2);
        out.push_back(e);
    }
    return 0;
}

// Reads the port back from its network-order bytes: 0x01, 0xBB gives 443 on any machine.
uint16_t hostPort(const platform::Ipv4Endpoint& e) {
    uint8_t p[2];
    std::memcpy(p, &e.port, 2);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string dotted(const platform::Ipv4Endpoint& e) {
    uint8_t a[4];
    std::memcpy(a, &e.address, 4);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The cache and its resolver are shared by the whole process, so each test starts with the
// counting resolver and clears the cache when it ends. Without the clearing, a name such as
// "ap.test" would still be cached for the next test, and its lookup count and rotation position
// would be wrong.
class HostAddressCacheTest : public testing::Test {
protected:
    void SetUp() override {
        lookups = 0;
        HostAddressCache::setResolver(countingResolver);
    }
    void TearDown() override {
        HostAddressCache::clearAll();
        HostAddressCache::setResolver(nullptr);
    }
};

TEST_F(HostAddressCacheTest, ResolvesOnceAndTakesTheNewPort) {
    HostAddressCache* cache = HostAddressCache::getInstance();
    EXPECT_EQ(cache, HostAddressCache::getInstance());
    HostAddressCache::Entry* first = cache->resolve("localhost", 443);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->host, "localhost");
    EXPECT_EQ(first->port, 443);
    ASSERT_FALSE(first->list.empty());
    EXPECT_EQ(dotted(first->list.front()), "127.0.0.1");
    EXPECT_EQ(hostPort(first->list.front()), 443);
    // No address has been handed out yet, so the rotation has no position; takeNext sets one.
    EXPECT_EQ(first->next, nullptr);

    // Entries are found by name alone. A request with another port returns the same entry and
    // rewrites the port in it and in every listed address, so the change also shows through the
    // pointer obtained earlier.
    HostAddressCache::Entry* second = cache->resolve("localhost", 8443);
    EXPECT_EQ(second, first);
    EXPECT_EQ(lookups.load(), 1);
    EXPECT_EQ(second->port, 8443);
    for (const platform::Ipv4Endpoint& e : second->list)
        EXPECT_EQ(hostPort(e), 8443);
}

TEST_F(HostAddressCacheTest, UnresolvableNameThrowsWithTheResolversText) {
    try {
        HostAddressCache::getInstance()->resolve("nonexistent.invalid", 443);
        FAIL() << "no error for an unresolvable name";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 5030008u);
        const std::string text = e.getDetails().find("Error");
        EXPECT_FALSE(text.empty());
        // The four digits are the common start of 11001 to 11004, so whichever of these the system
        // reports for the name is accepted.
        EXPECT_NE(text.find("1100"), std::string::npos) << text; // a resolver error number
    }
    // Failures are not cached: the next request asks again.
    EXPECT_THROW(HostAddressCache::getInstance()->resolve("nonexistent.invalid", 443), Ezo);
    EXPECT_EQ(lookups.load(), 2);
}

// A resolver has no parameter through which a test could choose its result, so the code to return
// is passed through this variable.
std::atomic<int> scriptedFailure{0};

int failingResolver(const std::string&, uint16_t, std::vector<platform::Ipv4Endpoint>&) {
    return scriptedFailure.load();
}

// The error a user reads says why in words, not only by the resolver's number.
TEST_F(HostAddressCacheTest, EachResolverFailureIsToldInWords) {
    // Replaces the counting resolver that SetUp installed; TearDown removes this one again.
    HostAddressCache::setResolver(failingResolver);
    const struct {
        int code;
        const char* text;
    } failures[] = {
        {11001, "No such host is known. [11001]"},
        {11002, "This is usually a temporary error during hostname resolution and means that the local "
                "server did not receive a response from an authoritative server. [11002]"},
        {11003, "A non-recoverable error occurred during a database lookup. [11003]"},
        {11004, "The requested name is valid, but no data of the requested type was found. [11004]"},
    };
    // The same name serves for all codes because a failure leaves nothing in the cache; otherwise
    // the second round would not reach the resolver.
    for (const auto& failure : failures) {
        scriptedFailure = failure.code;
        try {
            HostAddressCache::getInstance()->resolve("ap.test", 443);
            // ADD_FAILURE notes the problem and goes on, so the remaining codes are still tried;
            // FAIL would leave the test here.
            ADD_FAILURE() << "no error for " << failure.code;
        } catch (const Ezo& e) {
            EXPECT_EQ(e.getCode(), 5030008u);
            EXPECT_EQ(std::string(e.getDetails().find("Error")), failure.text);
        }
    }
}

// A resolver that returns 0 but lists no address is treated as a failure: the cache throws the
// same error code, with 11004 in the text, instead of handing out an entry with an empty list.
TEST_F(HostAddressCacheTest, NameWithoutAddressesThrows) {
    HostAddressCache::setResolver(fixedResolver);
    try {
        HostAddressCache::getInstance()->resolve("empty.test", 1);
        FAIL() << "no error for a name without addresses";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 5030008u);
        EXPECT_NE(std::string(e.getDetails().find("Error")).find("11004"), std::string::npos);
    }
}

TEST_F(HostAddressCacheTest, ConnectionsRotateThroughTheAddresses) {
    HostAddressCache::setResolver(fixedResolver);
    HostAddressCache* cache = HostAddressCache::getInstance();
    HostAddressCache::Entry* entry = cache->resolve("ap.test", 443);
    std::vector<std::string> order;
    // One more call than there are addresses, so the fourth shows the wrap back to the first.
    for (int i = 0; i < 4; ++i)
        order.push_back(dotted(cache->takeNext(entry)));
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"}));
    {
        // The position is shared state that takeNext changes, so it is read under the cache's
        // mutex. The inner block releases the lock before the cache is called again below.
        ScopedLock lock(HostAddressCache::getMutex());
        // The entry points at the address to be handed out next: the fourth call returned list[0],
        // which leaves list[1].
        EXPECT_EQ(entry->next, &entry->list[1]);
    }
    // The cached entry takes port 80 from this request, and the address handed out carries it too.
    EXPECT_EQ(hostPort(cache->takeNext(cache->resolve("ap.test", 80))), 80);
}

// An entry keeps at most 255 characters of the name. Asking again with all 300 must still find
// that entry; if the full name were compared with the cut one, every request would miss and look
// the name up again.
TEST_F(HostAddressCacheTest, LongNamesAreCutInTheEntry) {
    HostAddressCache::setResolver(fixedResolver);
    const std::string name(300, 'h');
    HostAddressCache::Entry* entry = HostAddressCache::getInstance()->resolve(name.c_str(), 1);
    EXPECT_EQ(std::string(entry->host), name.substr(0, 255));
    EXPECT_EQ(HostAddressCache::getInstance()->resolve(name.c_str(), 1), entry);
    EXPECT_EQ(lookups.load(), 1);
}

} // namespace
