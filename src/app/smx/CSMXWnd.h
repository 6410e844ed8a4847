#pragma once

#include <string>

namespace platform::ui {
class Dialog;
class Painter;
} // namespace platform::ui

// The SecureMatrix grid: tables of columns x rows digit pictures side by side, drawn into a painted
// control of a dialog. A text of another length than the layout's cells draws nothing.
class CSMXWnd {
public:
    static constexpr int kWhite = 0xFFFFFF;

    // Draws into the dialog's painted control controlId from now on; the dialog must outlive it.
    void attach(platform::ui::Dialog& dialog, int controlId);
    void setLayout(int columns, int rows, int tables, int cellGap, int tableGap);
    void setMatrix(const std::string& text);
    void paint(platform::ui::Painter& painter) const;

private:
    platform::ui::Dialog* dialog = nullptr;
    int controlId = 0;
    int columns = 4;
    int rows = 4;
    int tables = 4;
    int cellGap = 1;
    int tableGap = 6;
    std::string matrix;
};
