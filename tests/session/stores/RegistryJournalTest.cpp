/*
 * Checks the journal that keeps the former content of registry values changed by the Outlook
 * tweak, so that they can be put back later. An entry holds root, path, value name, type and data;
 * restoring writes valid entries back to their places and then deletes the journal key. The tweak
 * sets the bit 0x08 in the first byte of a profile's flags, but only after
 * restoreRegistryJournalAndArm() has run, and it journals the old value of a profile it changes.
 * beginOutlookPatchUse() and endOutlookPatchUse() wrap both steps for nested uses. The tests write
 * raw values, run these calls and compare bytes and types.
 */
#include "session/stores/RegistryJournal.h"
#include "session/stores/RegistryJournalEntry.h"

#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"
#include "fixtures/process/UserHiveValue.h"
#include "platform/system/OsInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kJournal = RegistryJournal::kJournalKey;
constexpr const char* kProfiles =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\";

// The closing backslash matters: the path goes into journal entries as it stands, and a test
// compares those byte for byte.
std::string flagsKey(const std::string& profile) {
    return kProfiles + profile + "\\13dbb0c8aa05101a9bb000aa002fc45a\\";
}

// Leaves root at its default, the current user; tests that need another root set it afterwards.
RegistryJournalEntry entryFor(const std::string& path, const std::string& name, std::uint32_t type,
                              Bytes data) {
    RegistryJournalEntry entry;
    entry.path = path;
    entry.valueName = name;
    entry.type = type;
    entry.data = std::move(data);
    return entry;
}

class RegistryJournalTest : public testing::Test {
protected:
    // The reported version applies beyond the fixture, so it is taken back here, or later tests
    // would run with it.
    void TearDown() override { platform::clearOsInfoOverride(); }

    // Starts from the current information and changes the version alone.
    static void reportVersion(std::uint32_t major, std::uint32_t minor) {
        platform::OsInfo info = platform::currentOsInfo();
        info.version.majorVersion = major;
        info.version.minorVersion = minor;
        platform::overrideOsInfo(info);
    }

    // An ASSERT in a helper leaves only the helper, so after a failed write the test itself goes
    // on.
    static void addProfile(const std::string& profile, const Bytes& flags) {
        ASSERT_TRUE(writeUserHiveValue(flagsKey(profile), "00036601", platform::REG_BINARY, flags));
    }

    // The type can be chosen, so that a test can store an entry under a type other than
    // REG_BINARY.
    static void journal(const std::string& name, const Bytes& bytes,
                        std::uint32_t type = platform::REG_BINARY) {
        ASSERT_TRUE(writeUserHiveValue(kJournal, name, type, bytes));
    }

    ScopedAmbrelRoot root;
    RegistryJournal registryJournal;
};

// Numbers are stored with the low byte first: root 0x80000001 in 4 bytes, path and value name each
// ended by a NUL, then the type and the data length in 4 bytes each, then the data. Here that is 4
// + 7 + 2 + 4 + 4 + 2 = 23 bytes.
TEST_F(RegistryJournalTest, EntryLayout) {
    RegistryJournalEntry entry = entryFor("Soft\\K", "V", 0x01020304, {0xAA, 0xBB});
    const Bytes expected{0x01, 0x00, 0x00, 0x80, 'S',  'o', 'f', 't', '\\', 'K',  0,   'V',
                         0,    0x04, 0x03, 0x02, 0x01, 2,   0,   0,   0,    0xAA, 0xBB};
    EXPECT_EQ(entry.encode(), expected);
    RegistryJournalEntry read;
    ASSERT_TRUE(RegistryJournalEntry::decode(expected, read));
    EXPECT_EQ(read.root, kJournalRootCurrentUser);
    EXPECT_EQ(read.path, "Soft\\K");
    EXPECT_EQ(read.valueName, "V");
    EXPECT_EQ(read.type, 0x01020304u);
    EXPECT_EQ(read.data, (Bytes{0xAA, 0xBB}));
}

TEST_F(RegistryJournalTest, EntriesThatRunPastTheirBytesDoNotDecode) {
    const Bytes good = entryFor("Soft\\K", "V", platform::REG_BINARY, {1, 2, 3}).encode();
    RegistryJournalEntry read;
    // Tries each shorter piece, from no bytes to one byte too few, so the cut falls once into
    // every field.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(RegistryJournalEntry::decode(Bytes(good.begin(), good.begin() + size), read)) << size;
    // The entry has 24 bytes, with the length in bytes 17 to 20 counted from 0. Setting byte 18
    // turns the length 3 into 0xFF03, or 65283, while only 3 bytes follow.
    Bytes hugeLength = good;
    hugeLength[good.size() - 6] = 0xFF; // the length's top byte
    EXPECT_FALSE(RegistryJournalEntry::decode(hugeLength, read));
    EXPECT_TRUE(RegistryJournalEntry::decode(good, read));
}

TEST_F(RegistryJournalTest, RestoresA16ByteEntryExactlyAndDeletesTheJournal) {
    // Zeros at the front and within do not end the data; its length decides.
    const Bytes old{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
    // The present value differs in type and size as well, so the restore has to replace both and
    // not just the bytes.
    ASSERT_TRUE(writeUserHiveValue("Software\\Mail\\Store", "Blob", platform::REG_DWORD, {9, 9, 9, 9}));
    journal("profile_outlook_tweak",
            entryFor("Software\\Mail\\Store\\", "Blob", platform::REG_BINARY, old).encode());

    EXPECT_EQ(registryJournal.restoreRegistryJournal(), platform::kRegSuccess);
    std::uint32_t type = platform::REG_NONE;
    EXPECT_EQ(readUserHiveValue("Software\\Mail\\Store", "Blob", &type), old);
    EXPECT_EQ(type, platform::REG_BINARY);
    EXPECT_FALSE(userHiveKeyExists(kJournal));
    // The journal is gone after the first restore, and a second one reports just that.
    EXPECT_EQ(registryJournal.restoreRegistryJournal(), platform::kRegNotFound);
}

// Entries a to e must have no effect, each for its own reason, and f must still be restored. The
// result is success all the same, and the skipped entries disappear with the journal.
TEST_F(RegistryJournalTest, SkipsForeignRootsMalformedEntriesAndMissingKeys) {
    const Bytes current{7, 7};
    ASSERT_TRUE(writeUserHiveValue("Software\\Target", "Value", platform::REG_BINARY, current));
    RegistryJournalEntry otherRoot = entryFor("Software\\Target", "Value", platform::REG_BINARY, {1});
    otherRoot.root = 0x80000002;
    // Its length says 2, but only 1 byte of data is left.
    Bytes pastTheData = entryFor("Software\\Target", "Value", platform::REG_BINARY, {1, 2}).encode();
    pastTheData.pop_back();
    // Ends within the path, so the search for the closing NUL must stop at the end of the bytes.
    Bytes noNul{0x01, 0x00, 0x00, 0x80, 'S', 'o', 'f', 't'};
    journal("a", otherRoot.encode());
    journal("b", pastTheData);
    journal("c", noNul);
    // A sound entry, skipped because the journal value is not of type REG_BINARY.
    journal("d", entryFor("Software\\Target", "Value", platform::REG_BINARY, {3}).encode(), platform::REG_SZ);
    // The key of this path does not exist, and the restore must not create it.
    journal("e", entryFor("Software\\Missing", "Value", platform::REG_BINARY, {4}).encode());
    journal("f", entryFor("Software\\Target", "Other", platform::REG_SZ, {'o', 'k', 0}).encode());

    // The same path below HKEY_LOCAL_MACHINE must stay as it is too, where this test may write it.
    platform::HKEY machineKey = nullptr;
    // The value is set only if the key could be opened. If either step fails, the check of the
    // machine's value is left out and the rest of the test still counts.
    const bool machineWritable = platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, "Software\\Target",
                                                        &machineKey) == platform::kRegSuccess &&
                                 platform::regSetValue(machineKey, "Value", platform::REG_BINARY,
                                                       current.data(), 2) == platform::kRegSuccess;

    EXPECT_EQ(registryJournal.restoreRegistryJournal(), platform::kRegSuccess);
    EXPECT_EQ(readUserHiveValue("Software\\Target", "Value"), current);
    EXPECT_EQ(readUserHiveValue("Software\\Target", "Other"), (Bytes{'o', 'k', 0}));
    EXPECT_FALSE(userHiveKeyExists("Software\\Missing"));
    EXPECT_FALSE(userHiveKeyExists(kJournal));
    if (machineWritable) {
        // Larger than the 2 bytes expected, so that a longer value would show; the query puts the
        // real size into size.
        Bytes machineValue(8);
        std::uint32_t size = 8;
        EXPECT_EQ(platform::regQueryValue(machineKey, "Value", nullptr, machineValue.data(), &size),
                  platform::kRegSuccess);
        machineValue.resize(size);
        EXPECT_EQ(machineValue, current);
    }
    platform::regCloseKey(machineKey);
}

// The subkey keeps the journal key from being deleted, and that error is what the restore returns.
TEST_F(RegistryJournalTest, AJournalWithSubkeysStays) {
    journal("a", entryFor("Software\\Target", "Value", platform::REG_BINARY, {1}).encode());
    ASSERT_TRUE(writeUserHiveValue(std::string(kJournal) + "Child", "x", platform::REG_BINARY, {1}));
    EXPECT_EQ(registryJournal.restoreRegistryJournal(), platform::kRegAccessDenied);
    EXPECT_TRUE(userHiveKeyExists(kJournal));
}

// Version 5.0 is the only match: 5.1 has the wrong minor number, 4.0 and 6.2 the wrong major one.
// With either variable given as null nothing happens, neither to the flags nor in the journal.
TEST_F(RegistryJournalTest, TweakActsOnlyOnWindows2000WithBothVariablesSet) {
    const struct {
        std::uint32_t major;
        std::uint32_t minor;
        const char* computer;
        const char* domain;
        bool changed;
    } cases[] = {
        {5, 0, "DESK01", "CORP", true},  {5, 1, "DESK01", "CORP", false}, {6, 2, "DESK01", "CORP", false},
        {4, 0, "DESK01", "CORP", false}, {5, 0, nullptr, "CORP", false},  {5, 0, "DESK01", nullptr, false},
        {5, 0, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        ScopedAmbrelRoot caseRoot;
        ScopedVariable computer("COMPUTERNAME", c.computer);
        ScopedVariable domain("USERDOMAIN", c.domain);
        reportVersion(c.major, c.minor);
        addProfile("Mail", {0x01, 0x02, 0x03, 0x04});
        // Each case takes a new object, because one that has applied the tweak does not arm a
        // second time, as the next test shows.
        RegistryJournal journalOfCase;
        journalOfCase.restoreRegistryJournalAndArm();
        journalOfCase.applyOutlookTweak();
        // 0x01 with the bit 0x08 gives 0x09; the other three bytes stay.
        const Bytes expected = c.changed ? Bytes{0x09, 0x02, 0x03, 0x04} : Bytes{0x01, 0x02, 0x03, 0x04};
        const std::string label = std::to_string(c.major) + "." + std::to_string(c.minor) + " " +
                                  (c.computer ? "computer " : "") + (c.domain ? "domain" : "");
        EXPECT_EQ(readUserHiveValue(flagsKey("Mail"), "00036601"), expected) << label;
        EXPECT_EQ(userHiveValueExists(kJournal, "Mail_outlook_tweak"), c.changed) << label;
    }
}

TEST_F(RegistryJournalTest, TweakJournalsEachProfileItChangesAndTheRestoreUndoesIt) {
    ScopedVariable computer("COMPUTERNAME", "DESK01");
    ScopedVariable domain("USERDOMAIN", "CORP");
    reportVersion(5, 0);
    // Four kinds of profile: Work lacks the bit and is changed, Already has it, Short has fewer
    // than 4 bytes, and Typed holds its flags as REG_DWORD.
    addProfile("Work", {0xF0, 0x11, 0x22, 0x33});
    addProfile("Already", {0x08, 0, 0, 0});
    addProfile("Short", {0x00, 0x00, 0x00});
    ASSERT_TRUE(writeUserHiveValue(flagsKey("Typed"), "00036601", platform::REG_DWORD, {0x02, 0, 0, 0}));

    registryJournal.applyOutlookTweak(); // not armed yet
    EXPECT_FALSE(userHiveKeyExists(kJournal));
    registryJournal.restoreRegistryJournalAndArm();
    registryJournal.applyOutlookTweak();

    std::uint32_t type = platform::REG_NONE;
    EXPECT_EQ(readUserHiveValue(flagsKey("Work"), "00036601", &type), (Bytes{0xF8, 0x11, 0x22, 0x33}));
    EXPECT_EQ(type, platform::REG_BINARY);
    // 0x02 with 0x08 gives 0x0A, and the tweak writes it as REG_BINARY, so the old type survives
    // only in the journal.
    EXPECT_EQ(readUserHiveValue(flagsKey("Typed"), "00036601", &type), (Bytes{0x0A, 0, 0, 0}));
    EXPECT_EQ(type, platform::REG_BINARY);
    EXPECT_EQ(readUserHiveValue(flagsKey("Already"), "00036601"), (Bytes{0x08, 0, 0, 0}));
    EXPECT_EQ(readUserHiveValue(flagsKey("Short"), "00036601"), (Bytes{0, 0, 0}));
    EXPECT_FALSE(userHiveValueExists(kJournal, "Already_outlook_tweak"));
    EXPECT_FALSE(userHiveValueExists(kJournal, "Short_outlook_tweak"));
    // The value is named after the profile and holds the bytes from before the change, 0xF0 and
    // not 0xF8.
    EXPECT_EQ(
        readUserHiveValue(kJournal, "Work_outlook_tweak"),
        entryFor(flagsKey("Work"), "00036601", platform::REG_BINARY, {0xF0, 0x11, 0x22, 0x33}).encode());

    registryJournal.restoreRegistryJournal();
    EXPECT_EQ(readUserHiveValue(flagsKey("Work"), "00036601", &type), (Bytes{0xF0, 0x11, 0x22, 0x33}));
    EXPECT_EQ(readUserHiveValue(flagsKey("Typed"), "00036601", &type), (Bytes{0x02, 0, 0, 0}));
    // The type comes back from the entry along with the bytes.
    EXPECT_EQ(type, platform::REG_DWORD);
    EXPECT_FALSE(userHiveKeyExists(kJournal));

    // Once per run: a later configuration only restores.
    registryJournal.restoreRegistryJournalAndArm();
    registryJournal.applyOutlookTweak();
    EXPECT_EQ(readUserHiveValue(flagsKey("Work"), "00036601"), (Bytes{0xF0, 0x11, 0x22, 0x33}));
}

TEST_F(RegistryJournalTest, AJournalLeftByACrashedRunIsRestoredBeforeTheTweak) {
    ScopedVariable computer("COMPUTERNAME", "DESK01");
    ScopedVariable domain("USERDOMAIN", "CORP");
    reportVersion(5, 0);
    // 0x0C is the tweaked form of the 0x04 in the journal, as a run that never reached its restore
    // leaves it.
    addProfile("Work", {0x0C, 0, 0, 0});
    journal("Work_outlook_tweak",
            entryFor(flagsKey("Work"), "00036601", platform::REG_BINARY, {0x04, 0, 0, 0}).encode());

    // The flags end up at 0x0C again and the journal still says 0x04. Had 0x0C been taken for the
    // original, the last endOutlookPatchUse() would leave the bit set for good.
    registryJournal.beginOutlookPatchUse();
    EXPECT_EQ(readUserHiveValue(flagsKey("Work"), "00036601"), (Bytes{0x0C, 0, 0, 0}));
    EXPECT_EQ(readUserHiveValue(kJournal, "Work_outlook_tweak"),
              entryFor(flagsKey("Work"), "00036601", platform::REG_BINARY, {0x04, 0, 0, 0}).encode());

    // Uses are counted: with two begun, the first end changes nothing and the second restores 0x04
    // and deletes the journal.
    registryJournal.beginOutlookPatchUse();
    registryJournal.endOutlookPatchUse();
    EXPECT_TRUE(userHiveKeyExists(kJournal));
    registryJournal.endOutlookPatchUse();
    EXPECT_EQ(readUserHiveValue(flagsKey("Work"), "00036601"), (Bytes{0x04, 0, 0, 0}));
    EXPECT_FALSE(userHiveKeyExists(kJournal));
}

} // namespace
