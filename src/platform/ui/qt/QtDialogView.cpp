#include "platform/ui/qt/QtDialogView.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/qt/DialogUnits.h"
#include "platform/ui/qt/QtEntryGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace platform::ui {

QtDialogView::QtDialogView(Dialog& dialog, QWidget* parent, const DialogUnits& units, const QtIcons& icons,
                           QtEntryGuard& guard)
    : QDialog(parent), owner(&dialog), units(units), icons(icons), guard(guard) {
    if (dialog.host() != nullptr)
        setWindowFlags(Qt::Widget);
    else if (dialog.toolWindow())
        setWindowFlag(Qt::Tool, true);
    for (const ControlState& control : dialog.controls())
        controlChanged(control);
    dialogChanged();
}

QtDialogView::~QtDialogView() {
    // The widgets' input handlers refer to their controls, so the widgets go first.
    for (auto& control : controls)
        delete control->widget();
}

void QtDialogView::detach() {
    for (auto& control : controls) {
        control->detach();
        control->clear();
    }
    owner = nullptr;
}

void QtDialogView::controlChanged(const ControlState& control) {
    if (owner == nullptr)
        return;
    const std::vector<ControlState>& all = owner->controls();
    const size_t index = static_cast<size_t>(&control - all.data());
    if (index >= all.size())
        return;
    // Controls only ever come at the end (added after the template's).
    while (controls.size() <= index) {
        controls.push_back(std::make_unique<QtControl>(this, owner, all[controls.size()], guard));
        controls.back()->apply(all[controls.size() - 1], units, icons);
    }
    controls[index]->apply(control, units, icons);
}

void QtDialogView::dialogChanged() {
    if (owner == nullptr)
        return;
    if (owner->host() != nullptr) {
        const Rect placed = owner->placement();
        setGeometry(units.toPixelsX(placed.x), units.toPixelsY(placed.y), units.toPixelsX(placed.width),
                    units.toPixelsY(placed.height));
        if (QWidget* focused = widget(owner->focus()))
            focused->setFocus();
        return;
    }
    setWindowTitle(QString::fromStdString(owner->title()));
    setFixedSize(units.toPixelsX(owner->width()), units.toPixelsY(owner->height()));
    if (owner->topmost() != windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        const bool wasShown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, owner->topmost());
        // Changing a window's flags hides it.
        if (wasShown)
            show();
    }
    if (QWidget* focused = widget(owner->focus()))
        focused->setFocus();
}

QWidget* QtDialogView::widget(int controlId) const {
    for (const auto& control : controls) {
        if (control->id() == controlId)
            return control->widget();
    }
    return nullptr;
}

std::vector<std::pair<int, int>> QtDialogView::overlappingControls() const {
    std::vector<std::pair<int, int>> found;
    const auto frameAround = [](const QWidget* frame, const QWidget* inside) {
        return qobject_cast<const QGroupBox*>(frame) != nullptr &&
               frame->geometry().contains(inside->geometry());
    };
    for (size_t first = 0; first < controls.size(); ++first) {
        const QWidget* one = controls[first]->widget();
        for (size_t second = first + 1; second < controls.size(); ++second) {
            const QWidget* other = controls[second]->widget();
            if (one->isHidden() || other->isHidden() || !one->geometry().intersects(other->geometry()) ||
                frameAround(one, other) || frameAround(other, one))
                continue;
            found.emplace_back(controls[first]->id(), controls[second]->id());
        }
    }
    return found;
}

QtDialogView* QtDialogView::hostView() const {
    if (owner == nullptr || owner->host() == nullptr)
        return nullptr;
    for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget()) {
        if (auto* found = dynamic_cast<QtDialogView*>(above))
            return found;
    }
    return nullptr;
}

void QtDialogView::keyPressEvent(QKeyEvent* event) {
    // In a page the return and escape keys belong to the window around it, as in the toolkit.
    QtDialogView* outer = hostView();
    const int key = event->key();
    if (outer != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        QCoreApplication::sendEvent(outer, event);
        return;
    }
    QDialog::keyPressEvent(event);
}

void QtDialogView::showEvent(QShowEvent* event) {
    // Over its owner while that shows, else in the middle of the screen, and never past the
    // screen's edge. Left to the toolkit, a theme may leave it to a window manager, which may be
    // none (the screen's corner), and without one each window lands a guessed title bar higher.
    if (isWindow() && !placed && !event->spontaneous()) {
        placed = true;
        const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
        const QRect area = (owner != nullptr ? owner->screen() : screen())->availableGeometry();
        QRect place = frameGeometry();
        place.moveCenter(owner != nullptr && owner->isVisible() ? owner->frameGeometry().center()
                                                                : area.center());
        place.moveRight(std::min(place.right(), area.right()));
        place.moveBottom(std::min(place.bottom(), area.bottom()));
        place.moveLeft(std::max(place.left(), area.left()));
        place.moveTop(std::max(place.top(), area.top()));
        move(place.topLeft());
    }
    QDialog::showEvent(event);
}

void QtDialogView::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (owner != nullptr)
        guard.run([this] { owner->userCloses(); });
}

void QtDialogView::reject() {
    // The escape key: the cancel button's click where there is one that takes input, else a
    // close request, as the desktop toolkit sends.
    if (owner == nullptr)
        return;
    const ControlState* cancel = owner->control(IDCANCEL);
    const bool click = cancel != nullptr && cancel->kind == ControlKind::Button && cancel->acceptsInput();
    guard.run([this, click] {
        if (click)
            owner->userClicks(IDCANCEL);
        else
            owner->userCloses();
    });
}

} // namespace platform::ui
