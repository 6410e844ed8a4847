// test-label: unit
// The program's path as the one quoted argument of a desktop entry's Exec key.
#include "app/settings/desktop/DesktopEntry.h"

#include <gtest/gtest.h>

namespace {

// Checks how a program path becomes the Exec argument of a desktop entry, from plain paths to ones
// that need quoting, and that a path with a line break yields nothing.
struct ExecCase {
    const char* path;
    const char* exec;
};

// Two layers of escaping add up: quoting puts a backslash before a quote, dollar, backtick or
// backslash, and the entry's string rules double each backslash. One backslash in the path thus
// becomes four, and % becomes %%.
const ExecCase kCases[] = {
    {"/usr/bin/ambrel", "/usr/bin/ambrel"},
    {"/opt/ambrel-9.1/bin/ambrel_x", "/opt/ambrel-9.1/bin/ambrel_x"},
    {"/opt/my apps/ambrel", R"("/opt/my apps/ambrel")"},
    {"/opt/a\"b", R"("/opt/a\\"b")"},
    {"/opt/$HOME`x`", R"("/opt/\\$HOME\\`x\\`")"},
    {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
    {"/opt/100%", R"("/opt/100%%")"},
    {"/opt/new\nline", ""},
    {"/opt/a;b", R"("/opt/a;b")"},
    {"/opt/~user", R"("/opt/~user")"},
};

TEST(DesktopEntryExec, QuotesThePathWhenItHoldsAReservedCharacter) {
    for (const ExecCase& c : kCases)
        EXPECT_EQ(DesktopEntry::execArgument(c.path), c.exec) << c.path;
}

TEST(DesktopEntryExec, AnUnquotablePathGivesNoEntry) {
    EXPECT_EQ(DesktopEntry::text("/opt/a\rb", " %u", ""), "");
}

} // namespace
