#pragma once

#include <QIcon>

namespace platform::ui {

// The program's pictures by icon id, drawn from the SVG compiled into the program at the sizes
// the tray and the dialogs use; a null icon for an id the program has no picture for.
class QtIcons {
public:
    QIcon icon(int iconId) const;
};

} // namespace platform::ui
