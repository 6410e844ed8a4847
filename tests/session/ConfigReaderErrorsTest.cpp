// test-label: unit
// Documents the reader refuses; the samples it accepts live in AMBREL_SOURCE_DIR/data/configs.
#include "ConfigErrorCases.h"

#include "base/Ezo.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Each call reads into a fresh ConfigRead, so no state carries over between documents. Returns a
// copy of the error, or nullopt when both stages pass; any other exception type escapes and fails
// the test.
std::optional<Ezo> readError(const std::string& text, ClientConfigurationReader::Settings settings = {}) {
    ConfigRead read;
    try {
        read.read(text, settings);
    } catch (const Ezo& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ConfigReaderErrors, EachDocumentFailsWithItsCodeAndDetail) {
    for (const ConfigErrorCase& test : configErrorCases()) {
        SCOPED_TRACE(test.what);
        const std::optional<Ezo> error = readError(test.document);
        // Must stop the test here, because the lines below dereference the optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->getCode(), test.code);
        if (test.detailKey == nullptr) {
            EXPECT_EQ(error->getDetails().getCount(), 0);
        } else {
            EXPECT_EQ(error->getDetails().getCount(), 1);
            EXPECT_STREQ(error->getDetails().find(test.detailKey), test.detailValue);
        }
    }
}

TEST(ConfigReaderErrors, AFallbackLoadPassesOverBadDynamicResources) {
    const std::string document =
        resourcesDocument(dynamicResource("", "<ip>10.0.0.300</ip>") + staticResource(kValidStaticItems));
    // The address part 300 is out of range. Failing first with default settings shows that
    // skipDynamic alone makes the second read pass.
    EXPECT_TRUE(readError(document).has_value());
    ClientConfigurationReader::Settings fallback;
    fallback.skipDynamic = true;
    EXPECT_FALSE(readError(document, fallback).has_value());
}

TEST(ConfigReaderErrors, AFailedReadKeepsItsHandleUsedUp) {
    // The inner scope destroys the failed configuration before the next is made, so a handle one
    // higher shows that the failed one was not given back.
    uint32_t failedHandle = 0;
    {
        ConfigRead failed;
        failedHandle = failed.config.handle;
        EXPECT_THROW(failed.read(resourcesDocument("")), Ezo);
    }
    ConfigCache next;
    EXPECT_EQ(next.handle, failedHandle + 1);
}

} // namespace
