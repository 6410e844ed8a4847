#pragma once

#include "platform/ui/qt/QtControl.h"

#include <QDialog>

#include <memory>
#include <utility>
#include <vector>

namespace platform::ui {

// A dialog's window: its controls placed in dialog units, its title, size and topmost flag as the
// core holds them. Closing it by the title bar or the escape key asks the dialog, which decides
// whether it ends; the view never closes itself.
class QtDialogView : public QDialog {
public:
    QtDialogView(Dialog& dialog, QWidget* parent, const DialogUnits& units, const QtIcons& icons,
                 QtEntryGuard& guard);
    ~QtDialogView() override;

    Dialog* dialog() const { return owner; }
    // The dialog's window ended: no more input reaches it, and edits are emptied.
    void detach();
    void controlChanged(const ControlState& control);
    void dialogChanged();
    // The widget of the first control with this id; null when none.
    QWidget* widget(int controlId) const;
    // The ids of the controls that are not hidden and cover one another as laid out, in the order
    // of the dialog's controls; a group box around a control is no overlap.
    std::vector<std::pair<int, int>> overlappingControls() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    // The view of the dialog a child's window lies in, null for a top-level one.
    QtDialogView* hostView() const;

    Dialog* owner;
    const DialogUnits& units;
    const QtIcons& icons;
    QtEntryGuard& guard;
    // In the order of the dialog's controls.
    std::vector<std::unique_ptr<QtControl>> controls;
    // A window is placed when it first shows; later it stays where the user left it.
    bool placed = false;
};

} // namespace platform::ui
