/*
 * Decides by a table of inclusive code ranges whether a failed build may try a fallback; 5030062
 * is inside a row, 5030063 falls between two and gives false.
 */
#include "session/load/LoadFallback.h"

namespace {

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

constexpr CodeRange kLocalSetupFailures[] = {
    {5030048, 5030048}, {5030050, 5030062}, {5030064, 5030064},
    {5030101, 5030102}, {5030124, 5030124}, {5030144, 5030153},
};

} // namespace

bool allowsFallback(uint32_t code) {
    for (const CodeRange& range : kLocalSetupFailures)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}
