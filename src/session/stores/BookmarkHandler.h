#pragma once

#include "session/stores/Bookmark.h"
#include "session/stores/StoredList.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// An ordered list of bookmarks under one value of the user's settings key ("bookmarks": the
// favorites). Names are compared ignoring case. The list in memory is the master: it is read once,
// every change rewrites the whole value, and changes made by another process are not seen.
// Every operation may be called from any thread; each reads the stored list first when that was
// not done yet.
class BookmarkHandler : protected StoredList {
public:
    BookmarkHandler();

    // A copy of the list, read from the registry on the first call.
    std::vector<Bookmark> load();
    // False for an empty name.
    bool contains(const std::string& name);
    std::optional<Bookmark> find(const std::string& name);
    // Throws Ezo 5030147 for an incomplete entry. Otherwise appends a copy under the given name,
    // or, when that is taken, the name followed by the first free number (Office1, Office2...),
    // trims the list and saves. Returns the name given.
    std::string add(const Bookmark& entry);
    // Copies every field of entry, its name too, over the first entry with that name.
    void update(const std::string& name, const Bookmark& entry);
    // Moves the first entry with that name in front of the entry at position (the list's size
    // for the end); false when there is no such entry or position.
    bool moveTo(const std::string& name, std::size_t position);
    // Deletes the first entry with that name; a null name deletes the list's first entry.
    void remove(const char* name);
    // Deletes every entry; the stored value is deleted too.
    void clear();
    // Replaces the list by the given entries, added one by one as add does; an incomplete one
    // throws Ezo 5030147 and leaves the entries added before it.
    void replaceAll(std::vector<Bookmark> entries);

protected:
    explicit BookmarkHandler(const char* valueName);

    // Called after every add, with the mutex held; keeps every entry here.
    virtual void trim(std::vector<Bookmark>& list);

    // With the mutex held: the index of the first entry with that name, or -1; and add's work
    // without the saving.
    int indexOfLocked(const std::string& name) const;
    std::string addLocked(const Bookmark& entry);

    std::vector<Bookmark> entries;

private:
    void applyStored(std::vector<std::string> strings) override;
    std::vector<std::string> storedStrings() const override;
};

// The one list of favorites of the program.
BookmarkHandler& getBookmarkHandler();
