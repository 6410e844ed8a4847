/*
 * Counts open connections per uid and in total, admitting one only while both limits leave room.
 */
#include "quillon/util/ConnectionQuota.h"

bool ConnectionQuota::admit(uint32_t uid, size_t perUid, size_t total) {
    // A total of 0 means no overall limit, whereas a perUid of 0 refuses everyone.
    if (count(uid) >= perUid || (total != 0 && all >= total))
        return false;
    ++perUidCounts[uid];
    ++all;
    return true;
}

void ConnectionQuota::release(uint32_t uid) {
    const auto found = perUidCounts.find(uid);
    if (found == perUidCounts.end())
        return;
    // Dropping zero counts keeps the map to uids with connections.
    if (--found->second == 0)
        perUidCounts.erase(found);
    --all;
}

size_t ConnectionQuota::count(uint32_t uid) const {
    const auto found = perUidCounts.find(uid);
    return found == perUidCounts.end() ? 0 : found->second;
}

void ConnectionQuota::clear() {
    perUidCounts.clear();
    all = 0;
}
