// test-label: unit
// Resource values and handles (the reader's errors are in ConfigReaderErrorsTest; sample
// documents below data/configs).
#include "session/support/ConfigTestSupport.h"

#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>

namespace {

// Reads a document holding this one resource into the caller's ConfigRead and hands back the first
// record of the resulting list. The reference leads into read.config, so each test case keeps its
// own ConfigRead in scope until its last check on the record.
const HostRecord& onlyResource(ConfigRead& read, const std::string& resource) {
    read.read(resourcesDocument(resource));
    EXPECT_EQ(read.config.resources.size(), 1u);
    return *read.config.resources.front();
}

// Without a <port> element the listening port follows the resource port, so 65535 gives 65535 for
// both. With one, the two are independent: resource port 80 with <port>8080</port> listens on
// 8080. 65535 is also the largest value the uint16_t fields can hold.
TEST(ConfigResources, StaticPorts) {
    struct Case {
        const char* items;
        uint16_t resourcePort;
        uint16_t listenPort;
    } cases[] = {
        {"<resource-port>65535</resource-port><ip>127.0.0.1</ip>", 65535, 65535},
        {"<resource-port>80</resource-port><ip>127.0.0.1</ip><port>8080</port>", 80, 8080},
        {"<resource-port>22</resource-port><ip>127.0.0.1</ip><port>1</port>", 22, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.items);
        ConfigRead read;
        // The cast is unchecked, so the document has to be a static resource. The id is put in
        // front here because the rows leave it out.
        const auto& record = static_cast<const HostRecordStatic&>(
            onlyResource(read, staticResource(std::string("<resource-id>h</resource-id>") + test.items)));
        EXPECT_EQ(record.resourcePort, test.resourcePort);
        EXPECT_EQ(record.listenPort, test.listenPort);
    }
}

// Once an option has turned confirmation on, a later "false" does not turn it off, as the first
// row shows. A name without a value, a value without a name and an option of another name leave it
// false.
TEST(ConfigResources, StaticOptionsConfirmOnceSet) {
    struct Case {
        const char* options;
        bool confirm;
    } cases[] = {
        {"<option name=\"confirm-connections\" value=\"true\"/><option name=\"confirm-connections\" "
         "value=\"false\"/>",
         true},
        {"<option name=\"confirm-connections\" value=\"false\"/>", false},
        {"<option name=\"confirm-connections\"/><option value=\"true\"/>", false},
        {"<option name=\"tcp-no-delay\" value=\"true\"/>", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.options);
        ConfigRead read;
        const auto& record = static_cast<const HostRecordStatic&>(
            onlyResource(read, staticResource(kValidStaticItems + std::string(test.options))));
        EXPECT_EQ(record.confirmConnections, test.confirm);
    }
}

TEST(ConfigResources, DynamicRanges) {
    struct Case {
        const char* protocol;
        const char* ip;
        const char* port;
        uint32_t protocolValue;
        uint32_t from; // host order
        uint32_t to;
        uint16_t portFrom;
        uint16_t portTo;
    } cases[] = {
        {"tcp", "10.1.0.0-10.1.255.255", "*", HostRecord::Tcp, 0x0A010000, 0x0A01FFFF, 1, 65535},
        {"TCP", "10.1.0.5", "*any", HostRecord::Tcp, 0x0A010005, 0x0A010005, 1, 65535},
        {"udp", "255.255.255.255", "1-65535", HostRecord::Udp, 0xFFFFFFFF, 0xFFFFFFFF, 1, 65535},
        {"icmp", "10.0.0.9-10.0.0.1", "443", HostRecord::Udp, 0x0A000009, 0x0A000001, 443, 443},
        {"tcp", "10.0.0.1", "100-50", HostRecord::Tcp, 0x0A000001, 0x0A000001, 100, 50},
        {"tcp", "10.0.0.1", "65535", HostRecord::Tcp, 0x0A000001, 0x0A000001, 65535, 65535},
        {"tcp", "10.0.0.1", "80-65535", HostRecord::Tcp, 0x0A000001, 0x0A000001, 80, 65535},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.ip) + " " + test.port);
        ConfigRead read;
        const auto& record = static_cast<const HostRecordDynamic&>(
            onlyResource(read, std::string("<Resource type=\"dynamic\" protocol=\"") + test.protocol +
                                   "\"><resource-id>r</resource-id><ip>" + test.ip + "</ip><port>" +
                                   test.port + "</port></Resource>"));
        EXPECT_EQ(record.protocol, test.protocolValue);
        EXPECT_EQ(record.ipText, test.ip);
        EXPECT_EQ(record.ipFrom, htonl(test.from));
        EXPECT_EQ(record.ipTo, htonl(test.to));
        EXPECT_EQ(record.portFrom, test.portFrom);
        EXPECT_EQ(record.portTo, test.portTo);
    }
}

TEST(ConfigResources, NullElementsArePassedOver) {
    ConfigCache::ResourceList records;
    ConfigCache::parseResources({nullptr}, records, false);
    EXPECT_TRUE(records.empty());
}

// Both objects draw on one counter for the process. Just the difference is compared, because tests
// that ran earlier in the same process may have used up handles.
TEST(ConfigResources, HandlesCountUp) {
    ConfigCache first;
    ConfigCache second;
    EXPECT_EQ(second.handle, first.handle + 1);
}

TEST(ConfigResources, FirstHandleOfAProcessIsOne) {
    // The "threadsafe" style starts the program anew for the child. A plain fork would inherit the
    // counter as earlier tests left it, and the handles would not begin at 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process of this program runs only this statement, so its counter starts unused.
    EXPECT_EXIT(
        {
            ConfigCache first;
            ConfigCache second;
            std::exit(first.handle == 1 && second.handle == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
