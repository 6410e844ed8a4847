#pragma once

#include <string>

class DesktopDialogs;

// The launcher's message boxes: a plain OK box without owner, its text from the string table and
// the caption "Client Scan Information". Without dialogs (no desktop) the text is only logged.
class LauncherMessageBox {
public:
    explicit LauncherMessageBox(DesktopDialogs* dialogs) : dialogs(dialogs) {}

    void show(unsigned stringId) const;
    void showText(const std::string& text) const;

private:
    DesktopDialogs* dialogs;
};
