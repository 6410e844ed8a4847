/*
 * Undoes journalled registry changes and counts the configurations that need the tweak. A restore
 * disarms the tweak, copies the journal's binary values into memory, writes the acceptable ones
 * back under the current user's root and then deletes the journal key. The first user restores
 * what an earlier run left, arms and applies the tweak; the last one to leave restores again.
 */
#include "session/stores/RegistryJournal.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "session/stores/RegistryJournalEntry.h"

#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

constexpr std::size_t kMaxEntryNameLength = 256;
constexpr std::size_t kMaxEntryLength = 65535;

void restoreEntry(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    RegistryJournalEntry entry;
    if (name.size() > kMaxEntryNameLength || bytes.size() > kMaxEntryLength ||
        !RegistryJournalEntry::decode(bytes, entry)) {
        LOG_WARNING("Skipped the malformed registry journal entry \"%s\"", name.c_str());
        return;
    }
    // The key lies open to the user, and an elevated program must not write elsewhere for it.
    if (entry.root != kJournalRootCurrentUser) {
        LOG_WARNING("Skipped the registry journal entry \"%s\" for root 0x%08X", name.c_str(), entry.root);
        return;
    }
    HKEY key = nullptr;
    // This opens an existing key without creating one, so a value whose key is gone is not written
    // back.
    if (regOpenKey(HKEY_CURRENT_USER, entry.path.c_str(), KEY_SET_VALUE, &key) != kRegSuccess)
        return;
    regSetValue(key, entry.valueName.c_str(), entry.type, entry.data.data(),
                static_cast<std::uint32_t>(entry.data.size()));
    regCloseKey(key);
}

} // namespace

int RegistryJournal::restoreRegistryJournal() {
    journalReady = false;
    HKEY journal = nullptr;
    const int status = regOpenKey(HKEY_CURRENT_USER, kJournalKey, KEY_READ, &journal);
    if (status != kRegSuccess)
        return status;
    // Read first: a restored value may land in the journal key itself.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
    for (std::uint32_t index = 0; regEnumValue(journal, index, name, &type, &data) == kRegSuccess; ++index)
        if (type == REG_BINARY)
            entries.emplace_back(name, data);
    regCloseKey(journal);
    for (const auto& [entryName, bytes] : entries)
        restoreEntry(entryName, bytes);
    return regDeleteKey(HKEY_CURRENT_USER, kJournalKey);
}

void RegistryJournal::restoreRegistryJournalAndArm() {
    // The order matters: the restore clears journalReady, so arming first would be undone.
    restoreRegistryJournal();
    journalReady = true;
}

void RegistryJournal::beginOutlookPatchUse() {
    // fetch_add gives the count from before the call, so 0 means the first user; a second one
    // leaves the tweak as it is.
    if (outlookPatchUsers.fetch_add(1) == 0) {
        restoreRegistryJournalAndArm();
        applyOutlookTweak();
    }
}

void RegistryJournal::endOutlookPatchUse() {
    // Going from 1 to 0 marks the last user; from 2 to 1 nothing is restored.
    if (outlookPatchUsers.fetch_sub(1) == 1)
        restoreRegistryJournal();
}

RegistryJournal& getRegistryJournal() {
    // Never destroyed: the controller restores it from its own destructor.
    static RegistryJournal* const journal = new RegistryJournal();
    return *journal;
}
