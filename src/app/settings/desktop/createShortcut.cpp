/*
 * Builds the entry's text and writes it whole; a program path that cannot be quoted gives an empty
 * text and writes nothing.
 */
#include "app/settings/desktop/createShortcut.h"

#include "app/settings/desktop/DesktopEntry.h"
#include "app/settings/desktop/WholeFile.h"

bool createShortcut(const char* linkPath, const char* targetPath) {
    if (linkPath == nullptr || targetPath == nullptr || *linkPath == '\0')
        return false;
    const std::string text = DesktopEntry::text(targetPath, "", "");
    return !text.empty() && writeWholeFile(linkPath, text, 0644);
}
