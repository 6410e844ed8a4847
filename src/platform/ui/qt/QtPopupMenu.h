#pragma once

#include "platform/ui/PopupMenu.h"

#include <QMenu>

#include <cstdint>

namespace platform::ui {

// A popup menu built from the layer's menu: each command an action carrying its id, disabled
// items, check marks, separators and sub-menus; a sub-menu never opens over a menu it came from.
class QtPopupMenu : public QMenu {
public:
    explicit QtPopupMenu(const PopupMenu& menu);

    // The command of the action the user triggered; 0 while none was.
    uint32_t chosen() const { return command; }
    // The action of a command, anywhere in the menu; null when none.
    QAction* action(uint32_t commandId) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QMenu& target, const std::vector<MenuItem>& items);
    // Moves a sub-menu about to show that would cover a menu it came from to its menu's other side.
    static void besideItsMenus(QMenu& sub);

    uint32_t command = 0;
};

} // namespace platform::ui
