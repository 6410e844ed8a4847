#include "qrtp/filters/AppFilterGroup.h"

AppFilterGroup::AppFilterGroup(const std::string& name) : name(name) {}

void AppFilterGroup::addEntry(const AppFilterRegistry::Entry& entry) {
    // The same rule for the first filter as for later ones: a group that starts with a negative
    // filter must still be able to match.
    selectionMask |= entry.bit;
    if (entry.positive)
        expectedMask |= entry.bit;
    if (entry.bit.isEmpty())
        hasUncheckedFilter = true;
    entries.push_back(entry);
}

bool AppFilterGroup::matches(const AppFilterMask& matchMask) const {
    return !hasUncheckedFilter && (matchMask & selectionMask) == expectedMask;
}
