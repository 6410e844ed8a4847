/*
 * Sets one flag bit in a value of each mail profile of the current user, on Windows 2000 only,
 * after journaling the value's former content. applyOutlookTweak makes the checks and walks the
 * profile names; tweakProfile handles one profile, and its false ends the walk. Once tweakApplied
 * is set, further calls return at once.
 */
#include "session/stores/RegistryJournal.h"

#include "platform/registry/Registry.h"
#include "platform/system/OsInfo.h"
#include "session/stores/RegistryJournalEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr const char* kProfilesKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles\\";
constexpr const char* kProfileSection = "13dbb0c8aa05101a9bb000aa002fc45a";
constexpr const char* kFlagsValue = "00036601";
constexpr std::uint8_t kFlagsBit = 0x08;

// Windows 2000 reports version 5.0; 5.1, which is Windows XP, already gives false.
bool isWindows2000() {
    const OsVersionInfo version = currentOsInfo().version;
    return version.majorVersion == 5 && version.minorVersion == 0;
}

std::vector<std::string> mailProfiles() {
    std::vector<std::string> profiles;
    HKEY key = nullptr;
    if (regOpenKey(HKEY_CURRENT_USER, kProfilesKey, KEY_READ, &key) != kRegSuccess)
        return profiles;
    std::string name;
    // The first result other than success ends the walk, so an enumeration error yields the names
    // read so far.
    for (std::uint32_t index = 0; regEnumKey(key, index, name) == kRegSuccess; ++index)
        profiles.push_back(name);
    regCloseKey(key);
    return profiles;
}

// Journals and sets the bit of one profile; false when the journal key cannot be created.
bool tweakProfile(const std::string& profile) {
    const std::string path = std::string(kProfilesKey) + profile + "\\" + kProfileSection + "\\";
    HKEY key = nullptr;
    // A profile without this section has nothing to change and counts as done, so the walk goes on
    // to the next one.
    if (regOpenKey(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, &key) != kRegSuccess)
        return true;
    RegistryJournalEntry entry;
    entry.path = path;
    entry.valueName = kFlagsValue;
    entry.data.resize(4);
    std::uint32_t size = 4;
    // Only a value of exactly 4 bytes with the bit still clear is changed. One that has the bit
    // set gets no journal entry.
    if (regQueryValue(key, kFlagsValue, &entry.type, entry.data.data(), &size) != kRegSuccess || size != 4 ||
        (entry.data[0] & kFlagsBit) != 0) {
        regCloseKey(key);
        return true;
    }
    HKEY journal = nullptr;
    if (regCreateKey(HKEY_CURRENT_USER, RegistryJournal::kJournalKey, &journal) != kRegSuccess) {
        regCloseKey(key);
        return false;
    }
    const std::vector<std::uint8_t> bytes = entry.encode();
    // The journal entry comes first: if it cannot be stored, the value stays as it is, so no
    // change is made without a record of the old data.
    if (regSetValue(journal, (profile + "_outlook_tweak").c_str(), REG_BINARY, bytes.data(),
                    static_cast<std::uint32_t>(bytes.size())) == kRegSuccess) {
        // Only the first byte changes: 0x41 becomes 0x49, and the other three are written back as
        // read.
        std::uint8_t flags[4] = {static_cast<std::uint8_t>(entry.data[0] | kFlagsBit), entry.data[1],
                                 entry.data[2], entry.data[3]};
        regSetValue(key, kFlagsValue, REG_BINARY, flags, sizeof flags);
    }
    regCloseKey(journal);
    regCloseKey(key);
    return true;
}

} // namespace

void RegistryJournal::applyOutlookTweak() {
    if (tweakApplied || !journalReady)
        return;
    // Set before the system checks, so a refusal by them is remembered too.
    tweakApplied = true;
    if (!isWindows2000() || std::getenv("COMPUTERNAME") == nullptr || std::getenv("USERDOMAIN") == nullptr)
        return;
    for (const std::string& profile : mailProfiles())
        if (!tweakProfile(profile))
            return;
}
