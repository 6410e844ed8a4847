#pragma once

#include <atomic>

// The journal of registry values this program changed for the older mail-profile tweak, kept
// under a key of the user's hive that the maker's older client used too, so that every change can
// be undone: when the last configuration that asked for the tweak is unloaded, at exit, and at the
// next use after a run that died. The tweak itself acts only on Windows 2000 (version 5.0).
class RegistryJournal {
public:
    static constexpr const char* kJournalKey = "Software\\Tarnhollow\\kelp_client\\registry_changes\\";

    // Writes back every journalled value and deletes the journal key (which stays when it has
    // subkeys). Only entries for the current user's hive are written back, and only into keys that
    // exist; others, and entries that do not parse, are logged and dropped with the key. Disarms
    // the tweak. The error of opening the journal key, else the result of deleting it.
    int restoreRegistryJournal();
    // restoreRegistryJournal, then arms the tweak.
    void restoreRegistryJournalAndArm();
    // Once per run and only when armed: on Windows 2000 with COMPUTERNAME and USERDOMAIN set, sets
    // bit 0x08 of the first byte of each mail profile's "00036601" value, journalling the old
    // value first.
    void applyOutlookTweak();

    // A configuration that asks for the tweak is built: the first one restores, arms and tweaks.
    void beginOutlookPatchUse();
    // Such a configuration is unloaded: after the last one the journal is restored.
    void endOutlookPatchUse();

private:
    std::atomic<bool> journalReady{false};
    std::atomic<bool> tweakApplied{false};
    std::atomic<int> outlookPatchUsers{0};
};

// The program's one journal.
RegistryJournal& getRegistryJournal();
