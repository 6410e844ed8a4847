// test-label: unit
// Documents the reader refuses; the samples it accepts live in data/configs.
#include "session/support/ConfigErrorCases.h"

#include "base/ezo/CEzoResourceLoader.h"
#include "base/ezo/Ezo.h"
#include "session/config/HostRecord.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Feeds the reader documents it must refuse and checks the code, details and message of the Ezo it
// throws. readError runs one read and turns the exception into an optional, empty when the read
// succeeds; tests that also look at the state after a read build a ConfigRead themselves. The
// limit tests read a document exactly at the limit before one just beyond it, so a check that is
// off by one fails on one of the two sides.
std::optional<Ezo> readError(const std::string& text, ClientConfigurationReader::Settings settings = {}) {
    ConfigRead read;
    try {
        read.read(text, settings);
    } catch (const Ezo& error) {
        return error;
    }
    return std::nullopt;
}

// A row without a detail key expects an error with no details at all, not merely one whose details
// go unchecked.
TEST(ConfigReaderErrors, EachDocumentFailsWithItsCodeAndDetail) {
    for (const ConfigErrorCase& test : configErrorCases()) {
        SCOPED_TRACE(test.what);
        const std::optional<Ezo> error = readError(test.document);
        // The dereferences below need a value; the assertion ends the whole test, so rows after an
        // accepted document are not run.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->getCode(), test.code);
        if (test.detailKey == nullptr) {
            EXPECT_EQ(error->getDetails().getCount(), 0);
        } else {
            // The count is compared too, so an extra detail fails the row even when the expected
            // one is present.
            EXPECT_EQ(error->getDetails().getCount(), 1);
            EXPECT_STREQ(error->getDetails().find(test.detailKey), test.detailValue);
        }
    }
}

// The same text is read twice: 300 is no valid last part of an IPv4 address, so the normal load
// throws, while with skipDynamic the valid static resource beside it is enough for the load to
// succeed.
TEST(ConfigReaderErrors, AFallbackLoadPassesOverBadDynamicResources) {
    const std::string document =
        resourcesDocument(dynamicResource("", "<ip>10.0.0.300</ip>") + staticResource(kValidStaticItems));
    EXPECT_TRUE(readError(document).has_value());
    ClientConfigurationReader::Settings fallback;
    fallback.skipDynamic = true;
    EXPECT_FALSE(readError(document, fallback).has_value());
}

// The sign-on port goes into the remote-desktop file: a value that is no port must not become 0 or
// 4294967295 there, in a fallback load (which passes the resource itself over) or not.
TEST(ConfigReaderErrors, ARemoteDesktopSignOnPortIsReadAsEveryDocumentPort) {
    // The port "*" is accepted for a dynamic resource without sign-on (see dynamicWithId), but
    // here it is refused, because SSORDP needs one definite port.
    const struct {
        const char* port;
        bool fallback;
        uint32_t read; // 0: the document is refused
    } rows[] = {
        {"*", false, 0},        {"*", true, 0},       {"-1", true, 0},       {"0", true, 0},
        {"3390-3391", true, 0}, {"3390", true, 3390}, {"3390", false, 3390},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.port) + (row.fallback ? " fallback" : ""));
        const std::string document = resourcesDocument(
            staticResource(kValidStaticItems) +
            dynamicResource(" protocol=\"tcp\"",
                            std::string("<resource-id>d</resource-id><ip>10.0.0.1</ip>") + "<port>" +
                                row.port + "</port><SSORDP><ssoinfo username=\"r\"/></SSORDP>"));
        ClientConfigurationReader::Settings settings;
        settings.skipDynamic = row.fallback;
        // readError is not used here: the rows that succeed must look at the port left in the
        // ConfigRead.
        ConfigRead read;
        std::optional<Ezo> error;
        try {
            read.read(document, settings);
        } catch (const Ezo& refused) {
            error = refused;
        }
        if (row.read == 0) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->getCode(), 5030125u);
            EXPECT_STREQ(error->getDetails().find("parameter"), "port");
        } else {
            // An unexpected error stops the test before the port is compared, since a failed read
            // says nothing useful about it.
            ASSERT_FALSE(error.has_value());
            EXPECT_EQ(read.load.rdp.port, row.read);
        }
    }
}

// The handle is already set before read is called, so it belongs to the object and not to a
// successful read.
TEST(ConfigReaderErrors, AFailedReadKeepsItsHandleUsedUp) {
    uint32_t failedHandle = 0;
    {
        ConfigRead failed;
        failedHandle = failed.config.handle;
        EXPECT_THROW(failed.read(resourcesDocument("")), Ezo);
    }
    // The failed object is destroyed by now, and its number is still not given out again. Nothing
    // in between may create another ConfigCache, or the difference would be more than 1.
    ConfigCache next;
    EXPECT_EQ(next.handle, failedHandle + 1);
}

// The id goes into the XML unescaped, so callers must pass text without markup characters.
std::string staticWithId(const std::string& id) {
    return staticResource("<resource-id>" + id +
                          "</resource-id><resource-port>80</resource-port><ip>127.0.0.1</ip>");
}

std::string dynamicWithId(const std::string& id, const char* protocol) {
    return dynamicResource(std::string(" protocol=\"") + protocol + "\"",
                           "<resource-id>" + id + "</resource-id><ip>10.0.0.1</ip><port>*</port>");
}

// A connect request names a fixed resource's host in at most 255 bytes, and a dynamic one's beside
// its address in at most 251: a longer id used to be cut, asking the Access Point for another host.
TEST(ConfigReaderErrors, ResourceIdsLongerThanAConnectRequestNamesAreRefused) {
    // Loaded before the loop because the message text is compared at its end, not just the code.
    CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false);
    struct Case {
        // Lambdas without captures convert to plain function pointers, so each row brings its own
        // way to build a resource of a given id length.
        std::string (*resource)(size_t length);
        size_t limit;
    } cases[] = {
        {[](size_t length) { return staticWithId(std::string(length, 'h')); }, 255},
        {[](size_t length) { return dynamicWithId(std::string(length, 't'), "tcp"); }, 251},
        {[](size_t length) { return dynamicWithId(std::string(length, 'u'), "udp"); }, 251},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.limit);
        ConfigRead fits;
        // An id of exactly the limit must be read, and the size check below shows that it was not
        // cut.
        fits.read(resourcesDocument(test.resource(test.limit)));
        ASSERT_EQ(fits.config.resources.size(), 1u);
        EXPECT_EQ(fits.config.resources.front()->resourceId.size(), test.limit);

        // One byte more is refused: for the static row an id of 256 bytes gives the details length
        // "256" and limit "255".
        const std::optional<Ezo> error = readError(resourcesDocument(test.resource(test.limit + 1)));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->getCode(), 5030191u);
        EXPECT_STREQ(error->getDetails().find("length"), std::to_string(test.limit + 1).c_str());
        EXPECT_STREQ(error->getDetails().find("limit"), std::to_string(test.limit).c_str());
        EXPECT_NE(error->getUserMessage(false).find("host name is " + std::to_string(test.limit + 1) +
                                                    " bytes long, and the Access Point accepts at most " +
                                                    std::to_string(test.limit)),
                  std::string::npos)
            << error->getUserMessage(false);
    }
}

// Ten thousand resources used to start thousands of tunnel threads before the load failed on
// descriptors; beyond the limit nothing is read at all.
TEST(ConfigReaderErrors, AConfigurationOfMoreResourcesThanTheLimitIsRefusedWhole) {
    CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false);
    std::string atLimit;
    // The resources differ only in their ids; they share port and address, which the reader
    // accepts.
    for (size_t i = 0; i < ConfigCache::MAX_RESOURCES; ++i)
        atLimit += staticWithId("host" + std::to_string(i));
    ConfigRead full;
    full.read(resourcesDocument(atLimit));
    EXPECT_EQ(full.config.resources.size(), ConfigCache::MAX_RESOURCES);

    // The empty string stands for one more valid resource. The other row adds an element of type
    // "sctp", and it too must count, giving the same error and the same total.
    for (const char* beyond : {"", "<Resource type=\"sctp\"/>"}) {
        SCOPED_TRACE(beyond);
        ConfigRead over;
        const std::string extra = *beyond != '\0' ? beyond : staticWithId("one-more");
        try {
            over.read(resourcesDocument(atLimit + extra));
            // Reached only if read did not throw; without it an accepted document would pass
            // unnoticed.
            ADD_FAILURE() << "read";
        } catch (const Ezo& error) {
            EXPECT_EQ(error.getCode(), 5030190u);
            const std::string count = std::to_string(ConfigCache::MAX_RESOURCES + 1);
            const std::string limit = std::to_string(ConfigCache::MAX_RESOURCES);
            EXPECT_EQ(error.getUserMessage(false),
                      "This configuration has " + count + " resources, more than the " + limit +
                          " that Ambrel can serve at once. Ask your administrator to split it into smaller "
                          "configurations.");
        }
        // The first MAX_RESOURCES entries are valid on their own, so an empty list shows that none
        // was kept before the refusal.
        EXPECT_TRUE(over.config.resources.empty());
    }
}

} // namespace
