#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// Open connections of a listener, counted per peer uid and in all, against limits read at each
// admission (so a test may change them between starts). Loop thread only.
class ConnectionQuota {
public:
    // The uid of a peer the kernel could not name: such peers share one count.
    static constexpr uint32_t kUnknownUid = UINT32_MAX;

    // Counts the connection in when both limits allow it; false (nothing counted) otherwise.
    // A total of 0 means no limit in all.
    bool admit(uint32_t uid, size_t perUid, size_t total);
    void release(uint32_t uid);
    size_t count(uint32_t uid) const;
    void clear();

private:
    std::map<uint32_t, size_t> perUidCounts;
    size_t all = 0;
};
