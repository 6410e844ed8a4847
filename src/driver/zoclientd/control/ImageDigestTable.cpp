/*
 * Keeps a use-ordered list per user and an index of iterators into those lists, so a lookup walks
 * no list. Both must change together: an index entry whose list node is gone would dangle.
 */
#include "driver/zoclientd/control/ImageDigestTable.h"

namespace zoclientd {

std::optional<std::string> ImageDigestTable::find(uid_t user, const FileKey& file) {
    const auto found = index.find({user, file});
    if (found == index.end())
        return std::nullopt;
    Entries& entries = users[user];
    // Splicing moves the node without invalidating the iterator held in the index.
    entries.splice(entries.begin(), entries, found->second);
    return found->second->second;
}

void ImageDigestTable::keep(uid_t user, const FileKey& file, std::string digest) {
    if (capacity == 0 || find(user, file))
        return;
    // Comes before the user's list is fetched, since dropping may erase that very list.
    if (index.size() >= capacity)
        dropOneOfTheLargest();
    Entries& entries = users[user];
    entries.emplace_front(file, std::move(digest));
    index.emplace(std::make_pair(user, file), entries.begin());
}

void ImageDigestTable::dropOneOfTheLargest() {
    auto largest = users.begin();
    for (auto user = users.begin(); user != users.end(); ++user)
        if (user->second.size() > largest->second.size())
            largest = user;
    if (largest == users.end())
        return;
    // The key is read from the last node, so this must precede pop_back.
    index.erase({largest->first, largest->second.back().first});
    largest->second.pop_back();
    if (largest->second.empty())
        users.erase(largest);
}

} // namespace zoclientd
