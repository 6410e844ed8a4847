// test-label: unit
// The update vault read from answers of the update server, and its look-ups.
#include "sysint/update/UpdateVault.h"

#include "fixtures/log/RecordedLogLines.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Base64 of the 16 bytes 00 01 ... 0f.
constexpr const char* kDigest = "AAECAwQFBgcICQoLDA0ODw==";

// Owns the list that read() or a direct call fills. TearDown frees it after each test, also where
// it stayed null, so freeing an empty list must be harmless.
class UpdateVaultTest : public testing::Test {
protected:
    void TearDown() override { UpdateVault::FreeVault(&vault); }

    // Reads the text as an answer; the entries' names in list order.
    std::vector<std::string> read(const std::string& text) {
        // Every call overwrites the same file, so only the latest text is parsed.
        const std::string file = platform::Paths::root() + "/vault.xml";
        std::ofstream(file, std::ios::binary) << text;
        // A readable file counts as success even when it yields no entries.
        EXPECT_EQ(UpdateVault::CreateVaultFromFile(file.c_str(), &vault), 1);
        std::vector<std::string> names;
        for (VaultEntry* entry = vault; entry != nullptr; entry = entry->next)
            names.push_back(entry->name);
        return names;
    }

    VaultEntry* vault = nullptr;
};

// The test's own root holds no settings: no update server.
TEST_F(UpdateVaultTest, WithoutAnUpdateServerNothingIsAskedAndThatIsSaidOnceAsInformation) {
    RecordedLogLines log;
    const char* paths[] = {"/zo/Ambrel.exe"};
    EXPECT_EQ(UpdateVault::GetUpdateVault(paths, 1, &vault), 0);
    EXPECT_EQ(UpdateVault::GetUpdateVault(paths, 1, &vault), 0);
    EXPECT_EQ(vault, nullptr);
    const std::string lines = log.all();
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "No update server is set")) << lines;
    // The first and the last occurrence are the same, so two calls logged the line once; the check
    // before has shown that it is there.
    EXPECT_EQ(lines.find("No update server"), lines.rfind("No update server")) << lines;
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "")) << lines;
    EXPECT_EQ(lines.find("download context"), std::string::npos) << lines;
}

TEST_F(UpdateVaultTest, ListsTheElementsInReverseOrder) {
    EXPECT_EQ(read(std::string("<file name=\"Quillon.exe\" checksum=\"") + kDigest +
                   "\"/>\n<file name=\"Ambrel.exe\" checksum=\"" + kDigest + "\"/>"),
              (std::vector<std::string>{"Ambrel.exe", "Quillon.exe"}));
    const VaultEntry* entry = UpdateVault::FindVaultEntry(vault, "Quillon.exe");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags, VaultEntry::kChecksumRead);
    // Byte i of this digest has the value i, so a shifted or swapped byte shows up at its
    // position.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(entry->md5[i], i);
}

TEST_F(UpdateVaultTest, ADeclarationHidesNoEntry) {
    EXPECT_EQ(
        read(std::string("<?xml version=\"1.0\"?><file name=\"Ambrel.exe\" checksum=\"") + kDigest + "\"/>"),
        (std::vector<std::string>{"Ambrel.exe"}));
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, "Ambrel.exe"), vault);
}

TEST_F(UpdateVaultTest, ElementsWithoutAttributesAreSkipped) {
    EXPECT_EQ(read("<file/><other></other>"), std::vector<std::string>{});
}

TEST_F(UpdateVaultTest, TheLaterOfTwoEqualNamesCountsAndCaseDoesNot) {
    // The two names differ in case alone, and the look-up below uses a third spelling.
    read(std::string("<file name=\"Ambrel.exe\" checksum=\"") + kDigest +
         "\"/><file name=\"AMBREL.EXE\" checksum=\"EBESExQVFhcYGRobHB0eHw==\"/>");
    const VaultEntry* entry = UpdateVault::FindVaultEntry(vault, "ambrel.exe");
    ASSERT_NE(entry, nullptr);
    // The second checksum starts with 0x10 and the first with 0, so this byte tells which entry
    // was found. New entries go to the front of the list, where the search meets the later one
    // first.
    EXPECT_EQ(entry->md5[0], 0x10);
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, "Quillon.exe"), nullptr);
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, nullptr), nullptr);
}

// Only a checksum of exactly sixteen bytes makes an entry usable; the others count as absent, so
// an update can never be checked against a digest of leftovers.
struct ChecksumCase {
    const char* checksum;
    bool usable;
};

class UpdateVaultChecksumTest : public UpdateVaultTest, public testing::WithParamInterface<ChecksumCase> {};

TEST_P(UpdateVaultChecksumTest, AcceptsExactlyOneDigest) {
    read(std::string("<file name=\"Ambrel.exe\" checksum=\"") + GetParam().checksum + "\"/>");
    // The entry is listed even when its checksum is unusable. Only the flag is missing, and
    // because of that the look-up passes over it.
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ((vault->flags & VaultEntry::kChecksumRead) != 0, GetParam().usable);
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, "Ambrel.exe") != nullptr, GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(Checksums, UpdateVaultChecksumTest,
                         testing::Values(ChecksumCase{kDigest, true},
                                         ChecksumCase{"AAECAwQFBgcICQoLDA0ODxA=", false}, // 17 bytes
                                         ChecksumCase{"AAECAwQFBgcICQoLDA0O", false},     // 15 bytes
                                         ChecksumCase{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", false},
                                         ChecksumCase{"not base64!", false}, ChecksumCase{"", false}));

TEST_F(UpdateVaultTest, ANameThatDoesNotFitMatchesNothing) {
    // 70 characters, more than the entry's name field takes.
    const std::string name = std::string(60, 'a') + "Ambrel.exe";
    read("<file name=\"" + name + "\" checksum=\"" + kDigest + "\"/>");
    ASSERT_NE(vault, nullptr);
    EXPECT_STREQ(vault->name, "");
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, name.c_str()), nullptr);
    // A name cut to its first 63 characters must not match either, so the field is left empty
    // instead of truncated.
    EXPECT_EQ(UpdateVault::FindVaultEntry(vault, name.substr(0, 63).c_str()), nullptr);
}

// A closing tag at the top level closes nothing: the document ends there, with the entries before.
TEST_F(UpdateVaultTest, AClosingTagAtTheTopEndsTheDocument) {
    // The entries have no checksum, which is enough here because read() lists names whether or not
    // they are usable. In the fourth row "b" follows the stray closing tag and is never reached.
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"</x>", {}},
        {"  \n</x><file name=\"a\"/>", {}},
        {"<file name=\"a\"/></vault>", {"a"}},
        {"<file name=\"a\"/>\n</vault>\n<file name=\"b\"/>", {"a"}},
        {"<?xml version=\"1.0\"?></vault>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read(c.text), c.names);
        // Releases this row's entries before the next read() uses the same pointer.
        UpdateVault::FreeVault(&vault);
    }
}

TEST_F(UpdateVaultTest, AMissingFileIsNoVault) {
    // A file that cannot be opened gives 0, unlike a readable one without entries, which gives 1.
    EXPECT_EQ(UpdateVault::CreateVaultFromFile("/nonexistent/vault.xml", &vault), 0);
    EXPECT_EQ(vault, nullptr);
}

TEST_F(UpdateVaultTest, FreeingEmptiesTheList) {
    read("<file name=\"a\"/><file name=\"b\"/>");
    // Takes the pointer's address so that it can reset it to null; the second free in TearDown
    // then finds an empty list.
    UpdateVault::FreeVault(&vault);
    EXPECT_EQ(vault, nullptr);
}

} // namespace
