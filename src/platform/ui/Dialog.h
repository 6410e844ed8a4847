#pragma once

#include "platform/ui/ControlState.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/TextExtent.h"
#include "platform/ui/WindowHandler.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

class Painter;
class WindowSystem;

// A dialog built from a template, in place of the desktop class library's dialog class: controls
// addressed by numeric id, command notifications, DoModal from any thread (the caller blocked
// while it runs on the GUI thread), or modeless with create(). Everything but DoModal runs on the
// GUI thread. Password edits are wiped when the dialog ends, so onOK reads them.
class Dialog : public WindowHandler {
public:
    Dialog(WindowSystem& system, DialogTemplate resource, WindowId parent = 0);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally and gives endDialog's result; IDCANCEL at once in closing mode, -1
    // when it could not be opened. Any thread. An exception escaping onInitDialog or a handler
    // while it runs ends the dialog and is thrown again here, on the caller's thread.
    int DoModal();
    // Modeless: creates the window (shown unless the template hides it); false when already open.
    bool create();
    // A child dialog, such as a tab's page: its window lies inside control controlId of host (0:
    // the host's whole client area) and ends with the host's window. False when already open or
    // when the host is not open or has no such control.
    bool createChild(Dialog& host, int controlId);
    // The host of an open child dialog and the control it lies in; null and 0 for others.
    Dialog* host() const { return hostDialog; }
    int hostControl() const { return hostControlId; }
    // A child's place and size in its host control's dialog units (MoveWindow); a top-level
    // dialog takes only the size.
    void moveWindow(const Rect& placed);
    Rect placement() const { return Rect{placeX, placeY, resource.width, resource.height}; }
    void showWindow(bool show);
    // A shown modeless top-level window comes to the front and takes the keyboard.
    void bringToTop();
    bool isVisible() const { return visible; }
    // Closes a modeless dialog (a modal one ends with endDialog).
    void destroyWindow();
    // Ends the modal dialog with result; the view goes at once.
    void endDialog(int result);

    WindowSystem& windowSystem() { return system; }
    WindowId windowId() const { return window; }
    bool isOpen() const { return window != 0; }
    bool isModal() const { return modal; }
    int templateId() const { return resource.id; }
    int width() const { return resource.width; }
    int height() const { return resource.height; }
    WindowId parent() const { return parentWindow; }
    const std::string& title() const { return resource.title; }
    void setTitle(const std::string& text);
    bool topmost() const { return resource.topmost; }
    void setTopmost(bool on);
    bool toolWindow() const { return resource.toolWindow; }
    // The dialog's size in dialog units (a dialog that grows for its text).
    void setSize(int newWidth, int newHeight);
    int focus() const { return focusId; }
    void setFocus(int controlId);

    // Controls, by id; calls on an unknown id do nothing (reads give empty values).
    bool hasControl(int controlId) const;
    const ControlState* control(int controlId) const;
    const std::vector<ControlState>& controls() const { return controlList; }
    // Adds a control after the template's (e.g. a text in place of a hidden list).
    void addControl(const ControlTemplate& added);
    void setText(int controlId, const std::string& text);
    std::string text(int controlId) const;
    void setChecked(int controlId, bool on);
    bool checked(int controlId) const;
    void enable(int controlId, bool on);
    bool enabled(int controlId) const;
    void show(int controlId, bool on);
    bool shown(int controlId) const;
    void setReadOnly(int controlId, bool on);
    void setBold(int controlId, bool on);
    void addItem(int controlId, const std::string& item);
    void clearItems(int controlId);
    std::vector<std::string> items(int controlId) const;
    void select(int controlId, int index);
    int selection(int controlId) const;
    // Progress bar and slider; a slider keeps its position inside its range.
    void setRange(int controlId, int low, int high);
    void setPosition(int controlId, int position);
    int position(int controlId) const;
    // A slider's tool tip (its text request, TTN_NEEDTEXT): what onToolTipText gives.
    std::string toolTipText(int controlId);
    // Tab control: its tabs are its items (clearItems empties it) and select/selection set and
    // read the current tab without notification (TCM_SETCURSEL, TCM_GETCURSEL). insertTab puts a
    // tab at index (past the end: last) and gives where it went, -1 for no such control
    // (TCM_INSERTITEM); the first tab becomes current, later ones leave the same tab current.
    int insertTab(int controlId, int index, const std::string& text);
    // Where the pages go: the control's display area below its tabs, relative to the control
    // (TCM_ADJUSTRECT with FALSE).
    Rect adjustRect(int controlId) const;
    void setIcon(int controlId, int iconId);
    // A painted control draws itself with paint whenever the back-end shows it; repaint asks for that
    // again after what paint draws has changed.
    void setPaint(int controlId, std::function<void(Painter&)> paint);
    void repaint(int controlId);
    // List view rows; a row's texts are one per column.
    void setColumns(int controlId, const std::vector<std::string>& headers);
    void setListStyle(int controlId, uint32_t listStyle);
    int addRow(int controlId, const std::vector<std::string>& texts);
    void deleteRow(int controlId, int row);
    void clearRows(int controlId);
    std::vector<std::vector<std::string>> rows(int controlId) const;
    void setRowSelected(int controlId, int row, bool on);
    std::vector<int> selectedRows(int controlId) const;
    Rect rect(int controlId) const;
    void setRect(int controlId, const Rect& rect);
    // Size of text in the dialog's font, wrapped at wrapWidth dialog units (0: no wrapping).
    TextExtent measureText(const std::string& text, int wrapWidth, bool bold = false) const;
    // A text of the string table (the current resource module); empty when it has none.
    static std::string loadString(uint32_t id);

    // What the user does; back-ends and scripts call these on the GUI thread. Each gives false
    // when the control is unknown, hidden, disabled or of another kind, and else notifies the
    // dialog as the toolkit would.
    // An edit (kEditChanged) or a combo box's edit field (kComboEditChanged; no entry selected).
    bool userTypes(int controlId, const std::string& text);
    bool userChecks(int controlId, bool on);
    // A drop-down list's or combo box's entry (kSelectionChanged; a combo box's edit shows the
    // entry), or a tab: kTabChanging through onNotify, which may refuse it, then kTabChanged.
    bool userSelects(int controlId, int index);
    // A slider moved to position, within its range: kThumbPosition and kEndTrack (a click, a key,
    // the end of a drag); while a drag goes on, kThumbTrack alone.
    bool userSlides(int controlId, int position);
    bool userDragsSlider(int controlId, int position);
    bool userClicks(int controlId);
    // List view: the rows now selected (any order; unknown rows refused); a double click on a row.
    bool userSelectsRows(int controlId, std::vector<int> rows);
    bool userDoubleClicks(int controlId, int row);
    void userCloses();

    intptr_t handleMessage(Message& received) override;
    bool cancelByLayer() override;

protected:
    // Called once the controls exist; the toolkit's focus handling is not modelled.
    virtual void onInitDialog() {}
    // A control's notification; the default sends clicks of IDOK and IDCANCEL on to onOK and
    // onCancel.
    virtual void onCommand(int controlId, uint16_t code);
    virtual void onOK() { endDialog(IDOK); }
    virtual void onCancel() { endDialog(IDCANCEL); }
    virtual void onClose() { onCancel(); }
    virtual void onTimer(uintptr_t timerId) { (void)timerId; }
    // A notification the dialog may refuse (kTabChanging): true refuses it. The default hands it to
    // onCommand and allows it.
    virtual bool onNotify(int controlId, uint16_t code);
    // A slider's move (kVScroll for an upright one; a lying one's kHScroll goes to onMessage):
    // code one of trackbar::, position given with the thumb codes.
    virtual void onVScroll(int controlId, uint16_t code, int position) {
        (void)controlId;
        (void)code;
        (void)position;
    }
    // A control's tool-tip text; the default gives a slider's position in decimals.
    virtual std::string onToolTipText(int controlId);
    // Other messages to the dialog's window.
    virtual intptr_t onMessage(Message& message) {
        (void)message;
        return 0;
    }

private:
    bool open(bool asModal, Dialog* host = nullptr, int controlId = 0);
    // Releases the caller of DoModal with code.
    void endModal(int code);
    void close();
    void wipeSecrets();
    ControlState* find(int controlId);
    // The control when the user can give it input of this kind now, else null.
    ControlState* inputControl(int controlId, ControlKind kind);
    void changed(ControlState& state);
    // Edits a control and tells the back-end; nothing for an unknown id.
    void change(int controlId, const std::function<void(ControlState&)>& edit);
    template <typename Value> Value read(int controlId, Value ControlState::*field, Value fallback) const;
    void notify(int controlId, uint16_t code);
    // Sends kNotify; true when the dialog refused it.
    bool notifyRefusable(int controlId, uint16_t code);
    void notifyScroll(const ControlState& slider, uint16_t code, int position);
    bool selectTab(ControlState& tabs, int index);
    ControlState* slider(int controlId, int position);

    WindowSystem& system;
    DialogTemplate resource;
    WindowId parentWindow;
    std::vector<ControlState> controlList;
    WindowId window = 0;
    bool modal = false;
    bool visible = false;
    bool viewCreated = false;
    int result = IDCANCEL;
    int focusId = 0;
    int placeX = 0;
    int placeY = 0;
    Dialog* hostDialog = nullptr;
    int hostControlId = 0;
    // Open child dialogs, ended before this one's window.
    std::vector<Dialog*> children;
    std::function<void()> finishModal;
    std::exception_ptr failure;
};

} // namespace platform::ui
