#pragma once

#include "session/stores/StoredList.h"

#include <string>
#include <vector>

// A list of strings that the user trusts, under one value of the user's settings key. Entries are
// kept as given (duplicates too) and compared ignoring case. Every operation but save and set
// reads the stored list first when that was not done yet; all may be called from any thread.
class TrustedList : private StoredList {
public:
    explicit TrustedList(const char* valueName);

    // Appends the stored strings to the list and marks it read.
    void load();
    // Writes the list (deletes the value when it is empty); the registry result.
    int save();
    bool contains(const std::string& entry);
    // Appends the entry, also when it is there already, and saves.
    void add(const std::string& entry);
    // Removes every entry equal to this one and saves.
    void remove(const std::string& entry);
    void get(std::vector<std::string>& out);
    // Replaces the whole list, which then counts as read, and saves.
    void set(const std::vector<std::string>& replacement);

private:
    void applyStored(std::vector<std::string> strings) override;
    std::vector<std::string> storedStrings() const override;

    std::vector<std::string> entries;
};
