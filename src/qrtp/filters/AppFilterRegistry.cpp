/*
 * Gives each filter a bit of its own and files it under a named group. A program is then judged in
 * two steps: match() gathers the bits of the filters it satisfies, and matchingGroups() lets the
 * groups compare that mask with their own. The bits mean something only within the registry that
 * gave them out.
 */
#include "qrtp/filters/AppFilterRegistry.h"

#include "base/text/StringUtilities.h"
#include "qrtp/filters/AppFilterGroup.h"

namespace {

// An unknown program (empty path or checksum) satisfies no filter.
bool pathMatches(const AppFilterRegistry::Entry& entry, const std::string& programPath) {
    if (programPath.empty())
        return false;
    for (const std::string& pattern : entry.paths) {
        if (wildcardMatch(programPath, pattern))
            return true;
    }
    return false;
}

bool checksumMatches(const AppFilterRegistry::Entry& entry, const std::string& md5Hex) {
    if (md5Hex.empty())
        return false;
    for (const std::string& checksum : entry.checksums) {
        if (compareNoCase(checksum, md5Hex) == 0)
            return true;
    }
    return false;
}

} // namespace

// The first filter gets bit value 1, the second 2, the third 4; the 128th shift leaves the mask
// empty.
AppFilterRegistry::AppFilterRegistry() : nextBit(1) {}

AppFilterRegistry::~AppFilterRegistry() = default;

AppFilterMask AppFilterRegistry::addDevice(const char* key, bool positive,
                                           const std::list<std::string>& paths,
                                           const std::list<std::string>& checksums) {
    const std::string name(key != nullptr ? key : "");
    const AppFilterMask bit = nextBit;
    if (bit.isEmpty())
        ++withoutBit;

    CountedPtr<AppFilterGroup> group = findGroup(name);
    if (group.isNull()) {
        group = CountedPtr<AppFilterGroup>(new AppFilterGroup(name));
        groups.push_back(group);
    }
    group->addEntry(Entry{bit, positive, paths, checksums});

    // Shifting an empty mask leaves it empty, so later filters get no bit either and no bit is
    // given out twice.
    nextBit.shiftLeft();
    return bit;
}

// Negative filters set their bits here like positive ones; the sign counts only in
// AppFilterGroup::matches.
AppFilterMask AppFilterRegistry::match(const std::string& programPath, const std::string& md5Hex) const {
    AppFilterMask result;
    for (const CountedPtr<AppFilterGroup>& group : groups) {
        for (const Entry& entry : group->getEntries()) {
            if (pathMatches(entry, programPath))
                result |= entry.bit;
            if (checksumMatches(entry, md5Hex))
                result |= entry.bit;
        }
    }
    return result;
}

CountedPtr<AppFilterGroup> AppFilterRegistry::findGroup(const std::string& key) const {
    for (const CountedPtr<AppFilterGroup>& group : groups) {
        if (group->getName() == key)
            return group;
    }
    return CountedPtr<AppFilterGroup>();
}

void AppFilterRegistry::matchingGroups(std::list<CountedPtr<AppFilterGroup>>& out,
                                       const AppFilterMask& matchMask) const {
    // A group with positive bit 1 and negative bit 2 selects 3 and expects 1: mask 5 matches,
    // since 5 & 3 is 1, but mask 3 does not.
    for (const CountedPtr<AppFilterGroup>& group : groups) {
        if (group->matches(matchMask))
            out.push_back(group);
    }
}
