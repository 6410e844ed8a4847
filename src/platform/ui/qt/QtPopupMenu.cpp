#include "platform/ui/qt/QtPopupMenu.h"

namespace platform::ui {

QtPopupMenu::QtPopupMenu(const PopupMenu& menu) {
    fill(*this, menu.items());
}

void QtPopupMenu::fill(QMenu& target, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if (item.has(MenuItem::kSeparator)) {
            target.addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(item.text);
        if (!item.submenu.empty()) {
            // Owned by target, so it goes with this menu.
            QMenu* sub = target.addMenu(text);
            sub->setEnabled(!item.has(MenuItem::kDisabled));
            fill(*sub, item.submenu);
            continue;
        }
        QAction* entry = target.addAction(text);
        entry->setData(item.command);
        entry->setEnabled(!item.has(MenuItem::kDisabled));
        entry->setCheckable(item.has(MenuItem::kChecked));
        entry->setChecked(item.has(MenuItem::kChecked));
        const uint32_t id = item.command;
        connect(entry, &QAction::triggered, this, [this, id] { command = id; });
    }
}

QAction* QtPopupMenu::action(uint32_t commandId) const {
    for (QAction* entry : findChildren<QAction*>()) {
        if (!entry->isSeparator() && entry->menu() == nullptr && entry->data().toUInt() == commandId)
            return entry;
    }
    return nullptr;
}

} // namespace platform::ui
