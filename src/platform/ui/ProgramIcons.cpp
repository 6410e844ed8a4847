/*
 * Looks icons up by a linear scan over a constant table and its count; the first entry with a
 * matching id wins.
 */
#include "platform/ui/ProgramIcons.h"

namespace platform::ui {

extern const ProgramIcon programIconTable[];
extern const size_t programIconCount;

std::string_view programIconSvg(int iconId) {
    for (size_t i = 0; i < programIconCount; ++i) {
        if (programIconTable[i].id == iconId)
            return programIconTable[i].svg;
    }
    // The empty view is how a caller learns that no entry has this id.
    return std::string_view();
}

std::vector<int> programIconIds() {
    std::vector<int> ids;
    for (size_t i = 0; i < programIconCount; ++i)
        ids.push_back(programIconTable[i].id);
    return ids;
}

} // namespace platform::ui
