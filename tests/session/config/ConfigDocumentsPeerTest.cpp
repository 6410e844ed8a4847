// test-label: peer
// Every configuration document the tests read is checked by libxml2's xmllint: the samples in
// data/configs and the refused documents of the reader's error table.
#include "fixtures/process/RunQuietly.h"
#include "session/support/ConfigErrorCases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

bool xmllintAccepts(const std::string& path) {
    return runQuietly({"xmllint", "--noout", path});
}

TEST(ConfigDocumentsPeer, SampleDocumentsAreWellFormed) {
    ASSERT_TRUE(runQuietly({"xmllint", "--version"})) << "xmllint (libxml2-utils) is not installed";
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(configDocumentsFolder())) {
        if (entry.path().extension() != ".xml")
            continue;
        ++documents;
        EXPECT_TRUE(xmllintAccepts(entry.path().string())) << entry.path();
    }
    EXPECT_GE(documents, 4);
}

TEST(ConfigDocumentsPeer, ErrorTableDocumentsAreWellFormedUnlessMeantNotToBe) {
    const std::filesystem::path path = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "case.xml";
    for (const ConfigErrorCase& test : configErrorCases()) {
        SCOPED_TRACE(test.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.document;
        EXPECT_EQ(xmllintAccepts(path.string()), !test.notXml);
    }
}

} // namespace
