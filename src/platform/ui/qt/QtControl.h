#pragma once

#include "platform/ui/ControlState.h"

#include <QWidget>

class QTreeWidget;

namespace platform::ui {

class Dialog;
class DialogUnits;
class QtEntryGuard;
class QtIcons;
class QtSlider;
class QtTabControl;

// The widget of one dialog control: made for its kind, kept like the core's state, and handing
// what the user does to the dialog's user-input calls. Input goes to the dialog only while it is
// attached; the view detaches it when the dialog's window ends.
class QtControl {
public:
    QtControl(QWidget* parent, Dialog* dialog, const ControlState& state, QtEntryGuard& guard);

    QWidget* widget() const { return view; }
    int id() const { return controlId; }
    void detach() { dialog = nullptr; }
    // Mirrors the state; setting a widget from the core never reports user input back.
    void apply(const ControlState& state, const DialogUnits& units, const QtIcons& icons);
    // Empties an edit's text (a password's) before the widget goes.
    void clear();

private:
    QWidget* make(QWidget* parent, const ControlState& state);
    void connectInput();
    void connectTabs(QtTabControl& tabs);
    void connectSlider(QtSlider& slider);
    void applySlider(QtSlider& slider, const ControlState& state);
    void applyText(const ControlState& state);
    void applyChoices(const ControlState& state);
    void applyRows(QTreeWidget& list, const ControlState& state);

    Dialog* dialog;
    QtEntryGuard& guard;
    ControlKind kind;
    int controlId;
    bool multiLine;
    QWidget* view;
    bool applying = false;
};

} // namespace platform::ui
