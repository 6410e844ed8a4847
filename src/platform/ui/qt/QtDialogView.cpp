#include "platform/ui/qt/QtDialogView.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/qt/DialogUnits.h"
#include "platform/ui/qt/QtEntryGuard.h"

#include <QCloseEvent>

namespace platform::ui {

QtDialogView::QtDialogView(Dialog& dialog, QWidget* parent, const DialogUnits& units, const QtIcons& icons,
                           QtEntryGuard& guard)
    : QDialog(parent), owner(&dialog), units(units), icons(icons), guard(guard) {
    if (dialog.toolWindow())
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
