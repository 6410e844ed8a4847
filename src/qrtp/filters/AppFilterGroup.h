#pragma once

#include "qrtp/filters/AppFilterMask.h"
#include "qrtp/filters/AppFilterRegistry.h"

#include <list>
#include <string>

// One named application group. A program belongs to it when every positive filter of the group
// matched and no negative one did; firewall rules and the connect requests use that same test.
class AppFilterGroup {
public:
    explicit AppFilterGroup(const std::string& name);

    // Records a filter of the group: its bit joins the selection, and the expected bits when
    // positive. A filter without a bit (the registry is full) cannot be checked, so the group
    // then matches no program rather than ignoring it.
    void addEntry(const AppFilterRegistry::Entry& entry);
    // True when (matchMask AND selection) equals the expected mask.
    bool matches(const AppFilterMask& matchMask) const;

    const std::string& getName() const { return name; }
    const AppFilterMask& getExpectedMask() const { return expectedMask; }
    const AppFilterMask& getSelectionMask() const { return selectionMask; }
    const std::list<AppFilterRegistry::Entry>& getEntries() const { return entries; }

private:
    std::string name;
    AppFilterMask expectedMask;
    AppFilterMask selectionMask;
    std::list<AppFilterRegistry::Entry> entries;
    bool hasUncheckedFilter = false;
};
