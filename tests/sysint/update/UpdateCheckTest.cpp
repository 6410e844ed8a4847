// test-label: unit
// The digest checks of the program and the service against the vault, on a faked system.
#include "sysint/update/UpdateCheck.h"

#include "base/system/FileDigest.h"
#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override {
        program = platform::Paths::root() + "/Ambrel";
        std::ofstream(program, std::ios::binary) << "the program";
        service = platform::Paths::root() + "/quillon";
        std::ofstream(service, std::ios::binary) << "the service";
        system.executable = program;
        system.installed = true;
        system.location = service;
    }
    void TearDown() override {
        while (vault != nullptr) {
            VaultEntry* next = vault->next;
            delete vault;
            vault = next;
        }
    }

    // An entry with the digest of file (or of other bytes when file is "").
    void addEntry(const char* name, const std::string& file) {
        auto* entry = new VaultEntry;
        std::strcpy(entry->name, name);
        entry->flags = VaultEntry::kChecksumRead;
        if (!file.empty()) {
            ASSERT_TRUE(computeFileMd5(file.c_str(), entry->md5, false));
        }
        entry->next = vault;
        vault = entry;
    }

    FakeUpdateSystem system;
    std::string program;
    std::string service;
    VaultEntry* vault = nullptr;
};

TEST_F(UpdateCheckTest, VerifiesADigest) {
    uint8_t digest[16];
    ASSERT_TRUE(computeFileMd5(program.c_str(), digest, false));
    EXPECT_EQ(UpdateCheck::VerifyFileChecksum(program.c_str(), digest), 1);
    digest[15] ^= 1;
    EXPECT_EQ(UpdateCheck::VerifyFileChecksum(program.c_str(), digest), 0);
    EXPECT_EQ(UpdateCheck::VerifyFileChecksum("/nonexistent/file", digest), 0);
}

TEST_F(UpdateCheckTest, TheProgramEqualsItsEntry) {
    EXPECT_EQ(UpdateCheck::CheckClientUpdate(vault), 0); // no entry
    addEntry("Ambrel.exe", "");
    EXPECT_EQ(UpdateCheck::CheckClientUpdate(vault), 0);
    addEntry("AMBREL.EXE", program);
    EXPECT_EQ(UpdateCheck::CheckClientUpdate(vault), 1);
    system.executable.clear();
    EXPECT_EQ(UpdateCheck::CheckClientUpdate(vault), 0);
}

struct ServiceCase {
    const char* name;
    bool installed;
    // "service" for the service file, "quoted" for it in quotes, "quoted+" for that and an
    // argument, "program" for the program file in quotes
    const char* location;
    const char* entryOf; // "service", "other" or nullptr for no entry
    int result;
};

class QuillonCheckTest : public UpdateCheckTest, public testing::WithParamInterface<ServiceCase> {};

TEST_P(QuillonCheckTest, Reports) {
    const ServiceCase& check = GetParam();
    system.installed = check.installed;
    const std::string location = check.location;
    system.location = location == "service"   ? service
                      : location == "quoted"  ? "\"" + service + "\""
                      : location == "quoted+" ? "\"" + service + "\" -log-level 5"
                      : location == "program" ? "\"" + program + "\""
                                              : location;
    if (check.entryOf != nullptr)
        addEntry("Quillon.exe", std::string(check.entryOf) == "service" ? service : program);
    addEntry("Ambrel.exe", program);
    EXPECT_EQ(UpdateCheck::QuillonCheck(vault), check.result);
}

INSTANTIATE_TEST_SUITE_P(Services, QuillonCheckTest,
                         testing::Values(ServiceCase{"equal", true, "service", "service", 0},
                                         ServiceCase{"missing", false, "service", "service", 1},
                                         ServiceCase{"noLocation", true, "", "service", 1},
                                         ServiceCase{"noEntry", true, "service", nullptr, -1},
                                         ServiceCase{"different", true, "service", "other", 2},
                                         // The record's program is compared, not its command line.
                                         ServiceCase{"quotedPath", true, "quoted", "service", 0},
                                         ServiceCase{"quotedWithArgument", true, "quoted+", "service", 0},
                                         ServiceCase{"quotedOtherFile", true, "program", "service", 2}),
                         [](const testing::TestParamInfo<ServiceCase>& info) {
                             return std::string(info.param.name);
                         });

// A server that offers the program alone is a normal set-up, not a fault of this machine.
TEST_F(UpdateCheckTest, AServerWithoutAServiceProgramIsToldAsInformation) {
    addEntry("Ambrel.exe", program);
    RecordedLogLines log;
    EXPECT_EQ(UpdateCheck::QuillonCheck(vault), -1);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "The update server offers no service program")) << log.all();
    EXPECT_EQ(log.all().find("ERROR"), std::string::npos) << log.all();
}

} // namespace

// The version check compares with a reference it can read: without the reference's stamp (the file
// gone, replaced or unreadable) nothing counts as newer, so the check cannot be turned off.
TEST(IsOlderProgramTest, OnlyAStampedCandidateNotOlderThanAStampedReferencePasses) {
    const std::string folder = platform::Paths::root();
    const auto write = [&folder](const char* name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    };
    const std::string stamp = "AmbrelFileVersion=";
    const std::string reference = write("reference", "r " + stamp + "9.1.0.5" + std::string(1, '\0'));
    const std::string same = write("same", "s " + stamp + "9.1.0.5" + std::string(1, '\0'));
    const std::string newer = write("newer", "n " + stamp + "10.0.0.0" + std::string(1, '\0'));
    const std::string older = write("older", "o " + stamp + "9.1.0.4" + std::string(1, '\0'));
    const std::string none = write("none", "no stamp here");
    const struct {
        std::string candidate;
        std::string reference;
        bool older;
    } table[] = {
        {newer, reference, false}, {same, reference, false}, {older, reference, true},
        {none, reference, true},   {newer, none, true},      {newer, folder + "/absent", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.candidate + " against " + row.reference);
        EXPECT_EQ(UpdateCheck::IsOlderProgram(row.candidate, row.reference), row.older);
    }
}
