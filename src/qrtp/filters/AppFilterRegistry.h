#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/AppFilterMask.h"

#include <list>
#include <string>

class AppFilterGroup;

// The application groups of one configuration. Each filter (a `device` element) takes one bit of
// a 128-bit mask; a program is matched once against every filter and the resulting mask is then
// compared with each group. Filled while the configuration is built, read-only afterwards, so
// reads need no lock.
class AppFilterRegistry {
public:
    struct Entry {
        AppFilterMask bit; // empty once the registry's 128 bits are used up
        bool positive = true;
        std::list<std::string> paths;     // file-path patterns, see wildcardMatch
        std::list<std::string> checksums; // MD5 as hexadecimal text
    };

    AppFilterRegistry();
    ~AppFilterRegistry();
    AppFilterRegistry(const AppFilterRegistry&) = delete;
    AppFilterRegistry& operator=(const AppFilterRegistry&) = delete;

    // Adds one filter to the group named key (created on first use); returns the filter's bit.
    AppFilterMask addDevice(const char* key, bool positive, const std::list<std::string>& paths,
                            const std::list<std::string>& checksums);
    // The bits of every filter that the program satisfies by path or by checksum.
    AppFilterMask match(const std::string& programPath, const std::string& md5Hex) const;
    // The group whose name equals key exactly; null when there is none.
    CountedPtr<AppFilterGroup> findGroup(const std::string& key) const;
    // Appends, in creation order, every group the match mask satisfies.
    void matchingGroups(std::list<CountedPtr<AppFilterGroup>>& out, const AppFilterMask& matchMask) const;

    const std::list<CountedPtr<AppFilterGroup>>& getGroups() const { return groups; }
    // How many filters came after the 128th and got no bit (their groups match no program); the
    // reader of a configuration says it once, not once per filter.
    size_t filtersWithoutBit() const { return withoutBit; }

private:
    std::list<CountedPtr<AppFilterGroup>> groups;
    AppFilterMask nextBit;
    size_t withoutBit = 0;
};
