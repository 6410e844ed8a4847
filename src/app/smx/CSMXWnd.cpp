/*
 * Draws a string of digits as pictures in a grid, split into equal tables side by side. attach
 * registers the paint callback, setLayout gives the dimensions, and setMatrix stores the digits
 * and asks for the repaint.
 */
#include "app/smx/CSMXWnd.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/ImageResources.h"
#include "platform/ui/Painter.h"

using namespace platform::ui;

void CSMXWnd::attach(Dialog& owner, int id) {
    dialog = &owner;
    controlId = id;
    // The callback captures this, so the object must stay alive and in place as long as the dialog
    // may paint.
    owner.setPaint(id, [this](Painter& painter) { paint(painter); });
}

// Asks for no repaint itself, so a new layout shows at the next paint, such as the one setMatrix
// requests.
void CSMXWnd::setLayout(int columnCount, int rowCount, int tableCount, int cellSpacing, int tableSpacing) {
    columns = columnCount;
    rows = rowCount;
    tables = tableCount;
    cellGap = cellSpacing;
    tableGap = tableSpacing;
}

void CSMXWnd::setMatrix(const std::string& text) {
    matrix = text;
    if (dialog != nullptr)
        dialog->repaint(controlId);
}

void CSMXWnd::paint(Painter& painter) const {
    // Unless the length fits the layout exactly nothing is drawn, not even the background; this
    // also keeps the index below in range.
    if (static_cast<int>(matrix.size()) != columns * rows * tables)
        return;
    const ImageSize cell = imageSize(image::kFirstDigit);
    const int tableWidth = columns * cell.width + cellGap * (columns - 1);
    const int width = tables * tableWidth + (tables - 1) * tableGap;
    const int height = rows * cell.height + cellGap * (rows - 1);
    painter.fill({0, 0, width, height}, kWhite);
    int picture = image::kFirstDigit;
    for (int table = 0; table < tables; ++table)
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) {
                // Digits are stored table by table, then row by row: with 4 rows and 8 columns,
                // table 1, row 2, column 3 is character (1*4+2)*8+3 = 51.
                const char digit = matrix[static_cast<size_t>((table * rows + row) * columns + column)];
                // A character that is no digit repeats the picture drawn before it.
                if (digit >= '0' && digit <= '9')
                    picture = image::kFirstDigit + (digit - '0');
                painter.image(picture, table * (tableWidth + tableGap) + column * (cell.width + cellGap),
                              row * (cell.height + cellGap));
            }
}
