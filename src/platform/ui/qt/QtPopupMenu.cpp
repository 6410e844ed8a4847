#include "platform/ui/qt/QtPopupMenu.h"

#include <QEvent>
#include <QScreen>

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
            sub->installEventFilter(this);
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

bool QtPopupMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        if (auto* sub = qobject_cast<QMenu*>(watched))
            besideItsMenus(*sub);
    return QMenu::eventFilter(watched, event);
}

// The toolkit turns a sub-menu to the left only when it does not fit on the right: at the
// screen's edge the first level goes left, and the next, fitting on the right, came back over the
// menu it started from.
void QtPopupMenu::besideItsMenus(QMenu& sub) {
    auto* parent = qobject_cast<QMenu*>(sub.parentWidget());
    if (parent == nullptr)
        return;
    // The toolkit's styles lay a sub-menu a few pixels over the menu it opens from.
    constexpr int kEdgeOverlap = 8;
    const auto coversAMenu = [&sub](const QRect& place) {
        for (auto* menu = qobject_cast<QMenu*>(sub.parentWidget()); menu != nullptr;
             menu = qobject_cast<QMenu*>(menu->parentWidget()))
            if (place.intersected(menu->geometry()).width() > kEdgeOverlap)
                return true;
        return false;
    };
    if (!coversAMenu(sub.geometry()))
        return;
    const QRect from = parent->geometry();
    QRect other = sub.geometry();
    other.moveLeft(sub.x() >= from.x() ? from.left() - sub.width() : from.right() + 1);
    const QScreen* screen = parent->screen();
    if (!coversAMenu(other) && (screen == nullptr || screen->availableGeometry().contains(other)))
        sub.move(other.topLeft());
}

QAction* QtPopupMenu::action(uint32_t commandId) const {
    for (QAction* entry : findChildren<QAction*>()) {
        if (!entry->isSeparator() && entry->menu() == nullptr && entry->data().toUInt() == commandId)
            return entry;
    }
    return nullptr;
}

} // namespace platform::ui
