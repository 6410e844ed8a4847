/*
 * Keeps a dialog's controls as ControlState values built from its template and runs its life from
 * open to close. Program changes go through change, which edits the state and tells the back-end
 * but calls no handler. User input comes through the user* calls, which check it, update the state
 * and then send a message through handleMessage to the on* handlers. A non-zero window means the
 * dialog is open, and viewCreated that the back-end may be told of changes. Handlers run inside
 * the call that notifies them and may close the dialog.
 */
#include "platform/ui/Dialog.h"

#include "platform/files/SecureWipe.h"
#include "platform/system/StringTable.h"
#include "platform/system/Text.h"
#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/controls/TabLayout.h"
#include "platform/ui/controls/TrackBar.h"

#include <algorithm>
#include <cstdlib>

namespace platform::ui {

namespace {

ControlState stateOf(const ControlTemplate& control) {
    ControlState state;
    state.kind = control.kind;
    state.id = control.id;
    state.style = control.style;
    state.rect = control.rect;
    state.visible = (control.style & style::kHidden) == 0;
    state.enabled = (control.style & style::kDisabled) == 0;
    // An icon's template text holds its number: "101" gives iconId 101, and text that is no number
    // gives 0.
    if (control.kind == ControlKind::Icon)
        state.iconId = std::atoi(control.text.c_str());
    else
        state.text = control.text;
    return state;
}

} // namespace

Dialog::Dialog(WindowSystem& system, DialogTemplate resource, WindowId parent)
    : system(system), resource(std::move(resource)), parentWindow(parent) {
    // this->resource is the member; the parameter of the same name has been moved from. The list
    // lets controls be looked up before opening, but open builds it anew, so values set on
    // controls before then are lost.
    for (const ControlTemplate& control : this->resource.controls)
        controlList.push_back(stateOf(control));
}

Dialog::~Dialog() {
    if (window != 0)
        close();
    // Also covers a dialog that was never opened, for which close does not run.
    wipeSecrets();
}

// Opens the dialog from inside runModal and returns once the finish callback it was given has run.
// An exception from opening, or from a handler, is kept in failure and thrown again here, on the
// caller's side. When runModal reports that it did not run the dialog, the answer is IDCANCEL.
int Dialog::DoModal() {
    failure = nullptr;
    const bool ran = system.runModal([this](std::function<void()> finish) {
        finishModal = std::move(finish);
        try {
            if (!open(true))
                endModal(-1);
        } catch (...) {
            // open may have thrown after the window was made; endModal then closes it before
            // releasing the caller.
            failure = std::current_exception();
            endModal(-1);
        }
    });
    if (failure) {
        // The member is cleared before the throw, so a later DoModal does not meet an old error.
        const std::exception_ptr thrown = failure;
        failure = nullptr;
        std::rethrow_exception(thrown);
    }
    return ran ? result : IDCANCEL;
}

// With a window open this goes through endDialog, which closes it and calls back here with window
// 0; only that second pass stores the result and releases DoModal.
void Dialog::endModal(int code) {
    if (window != 0) {
        endDialog(code);
        return;
    }
    result = code;
    if (finishModal) {
        // Moved out and set to null so that finish is posted once. For a modeless dialog it is
        // empty and only the result is stored.
        std::function<void()> done = std::move(finishModal);
        finishModal = nullptr;
        system.postTask(std::move(done));
    }
}

bool Dialog::create() {
    return open(false);
}

// Refuses an open child, a closed host, the dialog as its own host and a control the host lacks. A
// controlId of 0 is taken without a lookup.
bool Dialog::createChild(Dialog& host, int controlId) {
    if (window != 0 || !host.isOpen() || &host == this || (controlId != 0 && !host.hasControl(controlId)))
        return false;
    return open(false, &host, controlId);
}

// Each opening starts from the template: control states, focus and result are reset, while title,
// size and topmost flag keep what the setters stored in resource. Returns true even when
// onInitDialog has already ended the dialog, so callers that need it open must check.
bool Dialog::open(bool asModal, Dialog* host, int controlId) {
    if (window != 0)
        return false;
    modal = asModal;
    hostDialog = host;
    hostControlId = controlId;
    if (host != nullptr)
        host->children.push_back(this);
    // The answer that stands until endModal stores another.
    result = IDCANCEL;
    focusId = 0;
    controlList.clear();
    for (const ControlTemplate& control : resource.controls)
        controlList.push_back(stateOf(control));
    window = system.createWindow(*this, resource.title);
    // The view must exist before onInitDialog, so that the changes made there reach the back-end.
    system.backend().createView(*this);
    viewCreated = true;
    // Set before onInitDialog: showWindow ignores a call that changes nothing, so hiding the
    // dialog from there works only if it already counts as visible.
    visible = true;
    onInitDialog();
    // onInitDialog may end the dialog or hide it (the main window stays hidden).
    if (window != 0 && visible)
        system.backend().showView(*this, true);
    return true;
}

void Dialog::showWindow(bool on) {
    if (visible == on)
        return;
    visible = on;
    if (viewCreated)
        system.backend().showView(*this, on);
}

void Dialog::bringToTop() {
    // The back-end shows a modal view by opening it, and a child lies inside its host.
    if (viewCreated && visible && !modal && hostDialog == nullptr)
        system.backend().showView(*this, true);
}

// Closes the window but sets no result and does not post finishModal; a modal dialog has to be
// ended with endDialog to release its caller.
void Dialog::destroyWindow() {
    if (window != 0)
        close();
}

void Dialog::endDialog(int code) {
    // The first call wins: after endDialog(1) the window is 0, so a following endDialog(2) leaves
    // the result at 1.
    if (window == 0)
        return;
    close();
    // The caller of DoModal is released at the next pass, so no frame of this dialog's handlers
    // is still running when it goes on (and may destroy the dialog).
    endModal(code);
}

// The loop over the children ends because each child's close erases it from this list. The control
// states stay after closing, so a caller of DoModal can still read them, except password texts,
// which are wiped and must be taken before the dialog ends.
void Dialog::close() {
    // Child windows end first, as the toolkit destroys them with their parent.
    while (!children.empty())
        children.back()->close();
    if (viewCreated) {
        system.backend().destroyView(*this);
        // From here on the setters change only the state and no longer call the back-end.
        viewCreated = false;
    }
    system.destroyWindow(window);
    window = 0;
    visible = false;
    if (hostDialog != nullptr) {
        // Without this the host would later close a child that is already closed or destroyed.
        std::erase(hostDialog->children, this);
        hostDialog = nullptr;
        hostControlId = 0;
    }
    wipeSecrets();
}

void Dialog::wipeSecrets() {
    for (ControlState& control : controlList) {
        if (control.has(style::kPassword))
            secureWipe(control.text);
    }
}

// The title is kept in resource, so one set before opening is used by open and it outlives a
// close.
void Dialog::setTitle(const std::string& text) {
    resource.title = text;
    if (window != 0)
        system.setTitle(window, text);
    if (viewCreated)
        system.backend().dialogChanged(*this);
}

void Dialog::setTopmost(bool on) {
    resource.topmost = on;
    if (viewCreated)
        system.backend().dialogChanged(*this);
}

void Dialog::setSize(int newWidth, int newHeight) {
    resource.width = newWidth;
    resource.height = newHeight;
    if (viewCreated)
        system.backend().dialogChanged(*this);
}

void Dialog::moveWindow(const Rect& placed) {
    // The position is stored first, because setSize makes the one dialogChanged call that reports
    // both position and size.
    placeX = placed.x;
    placeY = placed.y;
    setSize(placed.width, placed.height);
}

void Dialog::setFocus(int controlId) {
    // open resets this to 0, so a focus chosen before opening is lost; set it in onInitDialog or
    // later.
    focusId = controlId;
    if (viewCreated)
        system.backend().dialogChanged(*this);
}

// Gives the first control with the id; others sharing it cannot be reached this way. Do not use
// the pointer after a handler has run, since open rebuilds the list.
ControlState* Dialog::find(int controlId) {
    for (ControlState& control : controlList) {
        if (control.id == controlId)
            return &control;
    }
    return nullptr;
}

const ControlState* Dialog::control(int controlId) const {
    for (const ControlState& control : controlList) {
        if (control.id == controlId)
            return &control;
    }
    return nullptr;
}

bool Dialog::hasControl(int controlId) const {
    return control(controlId) != nullptr;
}

void Dialog::changed(ControlState& state) {
    if (viewCreated)
        system.backend().controlChanged(*this, state);
}

// The control joins the live list only, not the template, so it is gone when the dialog is opened
// again.
void Dialog::addControl(const ControlTemplate& added) {
    controlList.push_back(stateOf(added));
    changed(controlList.back());
}

// The common path of the setters. An unknown id is ignored without an error. The back-end is told
// even when edit left the state as it was, which repaint relies on.
void Dialog::change(int controlId, const std::function<void(ControlState&)>& edit) {
    if (ControlState* state = find(controlId)) {
        edit(*state);
        changed(*state);
    }
}

// Returns a copy of the field that the member pointer names, so the result stays valid when the
// control changes. An unknown id gives the fallback.
template <typename Value>
Value Dialog::read(int controlId, Value ControlState::*field, Value fallback) const {
    const ControlState* state = control(controlId);
    return state == nullptr ? fallback : state->*field;
}

void Dialog::setText(int controlId, const std::string& text) {
    change(controlId, [&](ControlState& state) {
        // Assigning could free or only partly overwrite the old characters, so a password is wiped
        // first.
        if (state.has(style::kPassword))
            secureWipe(state.text);
        state.text = text;
    });
}

std::string Dialog::text(int controlId) const {
    return read(controlId, &ControlState::text, std::string());
}

void Dialog::setChecked(int controlId, bool on) {
    change(controlId, [on](ControlState& state) { state.checked = on; });
}

bool Dialog::checked(int controlId) const {
    return read(controlId, &ControlState::checked, false);
}

void Dialog::enable(int controlId, bool on) {
    change(controlId, [on](ControlState& state) { state.enabled = on; });
}

bool Dialog::enabled(int controlId) const {
    return read(controlId, &ControlState::enabled, false);
}

void Dialog::show(int controlId, bool on) {
    change(controlId, [on](ControlState& state) { state.visible = on; });
}

bool Dialog::shown(int controlId) const {
    return read(controlId, &ControlState::visible, false);
}

void Dialog::setReadOnly(int controlId, bool on) {
    change(controlId, [on](ControlState& state) {
        state.style = on ? (state.style | style::kReadOnly) : (state.style & ~style::kReadOnly);
    });
}

void Dialog::setBold(int controlId, bool on) {
    change(controlId, [on](ControlState& state) {
        state.style = on ? (state.style | style::kBold) : (state.style & ~style::kBold);
    });
}

void Dialog::addItem(int controlId, const std::string& item) {
    change(controlId, [&](ControlState& state) { state.items.push_back(item); });
}

void Dialog::clearItems(int controlId) {
    change(controlId, [](ControlState& state) {
        state.items.clear();
        // The old index would point into an empty list. A combo box loses its text too, typed or
        // chosen.
        state.selection = -1;
        if (state.kind == ControlKind::ComboBox)
            state.text.clear();
    });
}

std::vector<std::string> Dialog::items(int controlId) const {
    return read(controlId, &ControlState::items, std::vector<std::string>());
}

void Dialog::select(int controlId, int index) {
    change(controlId, [index](ControlState& state) {
        // An index outside the list clears the selection: with 3 items, 2 is kept while 3 and -1
        // both give -1.
        state.selection = index >= 0 && index < static_cast<int>(state.items.size()) ? index : -1;
        // A combo box's edit shows the chosen entry; none empties it.
        if (state.kind == ControlKind::ComboBox)
            state.text =
                state.selection < 0 ? std::string() : state.items[static_cast<size_t>(state.selection)];
    });
}

int Dialog::selection(int controlId) const {
    return read(controlId, &ControlState::selection, -1);
}

void Dialog::setRange(int controlId, int low, int high) {
    change(controlId, [low, high](ControlState& state) {
        state.rangeMin = low;
        state.rangeMax = high;
        // Needs the new limits stored first, since clampToRange reads them from the state. Other
        // kinds, such as a progress bar, keep their position unchecked.
        if (state.kind == ControlKind::Slider)
            state.position = trackbar::clampToRange(state, state.position);
    });
}

void Dialog::setPosition(int controlId, int position) {
    change(controlId, [position](ControlState& state) {
        state.position =
            state.kind == ControlKind::Slider ? trackbar::clampToRange(state, position) : position;
    });
}

std::string Dialog::toolTipText(int controlId) {
    // An unknown control gets an empty text without the handler being asked.
    return hasControl(controlId) ? onToolTipText(controlId) : std::string();
}

std::string Dialog::onToolTipText(int controlId) {
    const ControlState* state = control(controlId);
    return state != nullptr && state->kind == ControlKind::Slider ? std::to_string(state->position)
                                                                  : std::string();
}

// Returns the index where the tab landed, or -1 when there is no such control. An index out of
// range appends: with 3 tabs, -1 and 7 both give 3.
int Dialog::insertTab(int controlId, int index, const std::string& text) {
    int placed = -1;
    change(controlId, [&](ControlState& state) {
        const int count = static_cast<int>(state.items.size());
        placed = index < 0 || index > count ? count : index;
        state.items.insert(state.items.begin() + placed, text);
        // The first tab becomes the current one, as the toolkit's tab control does.
        if (count == 0)
            state.selection = 0;
        else if (state.selection >= placed)
            ++state.selection;
    });
    return placed;
}

Rect Dialog::adjustRect(int controlId) const {
    return tabDisplayRect(rect(controlId));
}

int Dialog::position(int controlId) const {
    return read(controlId, &ControlState::position, 0);
}

void Dialog::setIcon(int controlId, int iconId) {
    change(controlId, [iconId](ControlState& state) { state.iconId = iconId; });
}

void Dialog::setPaint(int controlId, std::function<void(Painter&)> paint) {
    change(controlId, [&](ControlState& state) { state.paint = std::move(paint); });
}

void Dialog::repaint(int controlId) {
    // The empty edit is enough, because change reports the control to the back-end either way.
    change(controlId, [](ControlState&) {});
}

void Dialog::setColumns(int controlId, const std::vector<std::string>& headers) {
    change(controlId, [&](ControlState& state) { state.columns = headers; });
}

void Dialog::setListStyle(int controlId, uint32_t listStyle) {
    constexpr uint32_t listFlags = style::kSingleSelection | style::kFullRowSelect | style::kTwoClickActivate;
    change(controlId, [listStyle](ControlState& state) {
        // Only the three list flags are replaced, so bits such as kHidden or kDisabled can be
        // neither set nor lost through listStyle.
        state.style = (state.style & ~listFlags) | (listStyle & listFlags);
    });
}

// Returns the new row's index, or -1 when there is no such control. The number of texts is not
// compared with the columns.
int Dialog::addRow(int controlId, const std::vector<std::string>& texts) {
    int row = -1;
    change(controlId, [&](ControlState& state) {
        state.rows.push_back(texts);
        row = static_cast<int>(state.rows.size()) - 1;
    });
    return row;
}

void Dialog::deleteRow(int controlId, int row) {
    change(controlId, [row](ControlState& state) {
        if (row < 0 || row >= static_cast<int>(state.rows.size()))
            return;
        state.rows.erase(state.rows.begin() + row);
        std::vector<int> kept;
        for (int selected : state.selectedRows) {
            // Selected rows below the deleted one move up: deleting row 2 with {1, 3} selected
            // gives {1, 2}, and deleting row 1 gives {2}. The order stays ascending.
            if (selected != row)
                kept.push_back(selected > row ? selected - 1 : selected);
        }
        state.selectedRows = kept;
    });
}

void Dialog::clearRows(int controlId) {
    change(controlId, [](ControlState& state) {
        state.rows.clear();
        state.selectedRows.clear();
    });
}

std::vector<std::vector<std::string>> Dialog::rows(int controlId) const {
    return read(controlId, &ControlState::rows, std::vector<std::vector<std::string>>());
}

void Dialog::setRowSelected(int controlId, int row, bool on) {
    change(controlId, [row, on](ControlState& state) {
        if (row < 0 || row >= static_cast<int>(state.rows.size()))
            return;
        std::vector<int>& selected = state.selectedRows;
        // Removing the row first prevents a duplicate when it is selected again. lower_bound then
        // keeps the list ascending: adding 3 to {1, 4} gives {1, 3, 4}.
        selected.erase(std::remove(selected.begin(), selected.end(), row), selected.end());
        if (on) {
            if (state.has(style::kSingleSelection))
                selected.clear();
            selected.insert(std::lower_bound(selected.begin(), selected.end(), row), row);
        }
    });
}

std::vector<int> Dialog::selectedRows(int controlId) const {
    return read(controlId, &ControlState::selectedRows, std::vector<int>());
}

Rect Dialog::rect(int controlId) const {
    return read(controlId, &ControlState::rect, Rect());
}

void Dialog::setRect(int controlId, const Rect& placed) {
    change(controlId, [&](ControlState& state) { state.rect = placed; });
}

TextExtent Dialog::measureText(const std::string& text, int wrapWidth, bool bold) const {
    return system.backend().measureText(text, wrapWidth, bold);
}

// A missing string and one that cannot be converted both give an empty text.
std::string Dialog::loadString(uint32_t id) {
    std::u16string wide;
    if (!StringTable::resourceModule().loadWide(id, wide))
        return std::string();
    return utf16ToAnsi(wide).value_or(std::string());
}

// Packs control id and code into wParam, where handleMessage unpacks them. The handler has run by
// the time this returns, so state pointers taken before the call may no longer hold.
void Dialog::notify(int controlId, uint16_t code) {
    Message command{window, message::kCommand, makeCommand(controlId, code), 0, nullptr};
    handleMessage(command);
}

// Replaces the whole text as if typed and returns false when the control would not take it. State
// and back-end are updated before the notification, so the handler reads the new text.
bool Dialog::userTypes(int controlId, const std::string& text) {
    ControlState* state = find(controlId);
    if (window == 0 || state == nullptr || !state->acceptsInput() ||
        (state->kind != ControlKind::Edit && state->kind != ControlKind::ComboBox) ||
        state->has(style::kReadOnly))
        return false;
    if (state->has(style::kPassword))
        secureWipe(state->text);
    state->text = text;
    if (state->kind == ControlKind::ComboBox) {
        // Typed text counts as no entry, even when it equals one of the items.
        state->selection = -1;
        changed(*state);
        notify(controlId, notification::kComboEditChanged);
        return true;
    }
    changed(*state);
    notify(controlId, notification::kEditChanged);
    return true;
}

ControlState* Dialog::inputControl(int controlId, ControlKind kind) {
    ControlState* state = find(controlId);
    return window != 0 && state != nullptr && state->acceptsInput() && state->kind == kind ? state : nullptr;
}

bool Dialog::userChecks(int controlId, bool on) {
    ControlState* state = inputControl(controlId, ControlKind::CheckBox);
    if (state == nullptr)
        return false;
    // Setting the value already shown is accepted but tells the handler nothing.
    if (state->checked != on) {
        state->checked = on;
        changed(*state);
        notify(controlId, notification::kClicked);
    }
    return true;
}

// Unlike select, this refuses an index outside the list and leaves the selection alone. Choosing
// the current entry of a list or combo box again still notifies; only tabs skip that.
bool Dialog::userSelects(int controlId, int index) {
    ControlState* state = find(controlId);
    if (window == 0 || state == nullptr || !state->acceptsInput() || index < 0 ||
        index >= static_cast<int>(state->items.size()))
        return false;
    switch (state->kind) {
    case ControlKind::TabControl:
        return selectTab(*state, index);
    case ControlKind::ComboBox:
        state->text = state->items[static_cast<size_t>(index)];
        [[fallthrough]];
    case ControlKind::DropDownList:
        state->selection = index;
        changed(*state);
        notify(controlId, notification::kSelectionChanged);
        return true;
    default:
        return false;
    }
}

bool Dialog::selectTab(ControlState& tabs, int index) {
    // The current tab chosen again tells nothing, as the toolkit's tab control.
    if (tabs.selection == index)
        return true;
    // Copied because the tabs reference may be stale once the handler has run.
    const int controlId = tabs.id;
    // A refusal leaves the old tab current, yet the result is true because the input itself was
    // taken.
    if (notifyRefusable(controlId, notification::kTabChanging))
        return true;
    // The handler may have changed the controls or closed the window.
    ControlState* state = find(controlId);
    if (window == 0 || state == nullptr || index >= static_cast<int>(state->items.size()))
        return true;
    state->selection = index;
    changed(*state);
    notify(controlId, notification::kTabChanged);
    return true;
}

// Shared by userSlides and userDragsSlider. A position that clampToRange would alter is refused
// instead of adjusted. An unchanged position is not drawn again, but the callers still send their
// scroll messages.
ControlState* Dialog::slider(int controlId, int position) {
    ControlState* state = inputControl(controlId, ControlKind::Slider);
    if (state == nullptr || trackbar::clampToRange(*state, position) != position)
        return nullptr;
    if (state->position != position) {
        state->position = position;
        changed(*state);
    }
    return state;
}

bool Dialog::userSlides(int controlId, int position) {
    ControlState* state = slider(controlId, position);
    if (state == nullptr)
        return false;
    // A copy, since the first handler may change the controls or close the dialog before the
    // second message needs the id and style.
    const ControlState moved = *state;
    notifyScroll(moved, trackbar::kThumbPosition, position);
    if (window != 0)
        notifyScroll(moved, trackbar::kEndTrack, 0);
    return true;
}

bool Dialog::userDragsSlider(int controlId, int position) {
    ControlState* state = slider(controlId, position);
    if (state == nullptr)
        return false;
    // No kEndTrack follows, so a handler can tell a drag under way from a position that was set.
    notifyScroll(*state, trackbar::kThumbTrack, position);
    return true;
}

// The control's id travels in lParam. handleMessage passes the vertical message to onVScroll,
// while the horizontal one falls through to onMessage.
void Dialog::notifyScroll(const ControlState& moved, uint16_t code, int position) {
    const uint32_t number = moved.has(style::kVertical) ? message::kVScroll : message::kHScroll;
    Message scroll{window, number, trackbar::makeScroll(code, position), moved.id, nullptr};
    handleMessage(scroll);
}

bool Dialog::notifyRefusable(int controlId, uint16_t code) {
    Message notice{window, message::kNotify, makeCommand(controlId, code), 0, nullptr};
    return handleMessage(notice) != 0;
}

bool Dialog::userClicks(int controlId) {
    ControlState* state = find(controlId);
    if (window == 0 || state == nullptr || !state->acceptsInput())
        return false;
    // A check box click is turned into a toggle, so it notifies through userChecks and not a
    // second time here.
    if (state->kind == ControlKind::CheckBox)
        return userChecks(controlId, !state->checked);
    if (state->kind != ControlKind::Button)
        return false;
    notify(controlId, notification::kClicked);
    return true;
}

bool Dialog::userSelectsRows(int controlId, std::vector<int> chosen) {
    ControlState* state = inputControl(controlId, ControlKind::ListView);
    if (state == nullptr)
        return false;
    // Sorting and removing duplicates turns {4, 1, 4} into {1, 4}. The range check then needs only
    // the first and last row, and {2, 2} counts as one row for single selection. An empty list
    // deselects everything.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    const int count = static_cast<int>(state->rows.size());
    if ((!chosen.empty() && (chosen.front() < 0 || chosen.back() >= count)) ||
        (state->has(style::kSingleSelection) && chosen.size() > 1))
        return false;
    if (state->selectedRows != chosen) {
        state->selectedRows = chosen;
        changed(*state);
        notify(controlId, notification::kItemChanged);
    }
    return true;
}

bool Dialog::userDoubleClicks(int controlId, int row) {
    const ControlState* state = inputControl(controlId, ControlKind::ListView);
    if (state == nullptr || row < 0 || row >= static_cast<int>(state->rows.size()))
        return false;
    // The first click of the two selects the row alone.
    if (!userSelectsRows(controlId, {row}))
        return false;
    notify(controlId, notification::kDoubleClick);
    return true;
}

// Only asks: onClose decides whether the dialog really closes.
void Dialog::userCloses() {
    if (window == 0)
        return;
    Message request{window, message::kClose, 0, 0, nullptr};
    handleMessage(request);
}

// Sends a message to its handler. The result matters for kNotify, where 1 means the handler
// refused the change, and for messages passed to onMessage; the others give 0.
intptr_t Dialog::handleMessage(Message& received) {
    try {
        switch (received.message) {
        case message::kCommand:
            onCommand(commandId(received.wParam), commandCode(received.wParam));
            return 0;
        case message::kClose:
            onClose();
            return 0;
        case message::kTimer:
            onTimer(received.wParam);
            return 0;
        case message::kNotify:
            return onNotify(commandId(received.wParam), commandCode(received.wParam)) ? 1 : 0;
        case message::kVScroll:
            onVScroll(static_cast<int>(received.lParam), trackbar::scrollCode(received.wParam),
                      trackbar::scrollPosition(received.wParam));
            return 0;
        default:
            return onMessage(received);
        }
    } catch (...) {
        // A modal dialog's error belongs to the caller of DoModal, which may be another thread
        // than the one running the handler.
        if (!modal || window == 0)
            throw;
        // Stored before endDialog, which posts the callback that lets DoModal go on and look at
        // failure.
        failure = std::current_exception();
        endDialog(-1);
        return 0;
    }
}

// Ends only an open modal dialog, with IDCANCEL; false means there was nothing to end.
bool Dialog::cancelByLayer() {
    if (window == 0 || !modal)
        return false;
    endDialog(IDCANCEL);
    return true;
}

// Passes the notice on to onCommand and refuses nothing, so tab changes go ahead and their codes
// arrive there as well.
bool Dialog::onNotify(int controlId, uint16_t code) {
    onCommand(controlId, code);
    return false;
}

void Dialog::onCommand(int controlId, uint16_t code) {
    // Other codes are dropped, so a text or selection change in a control numbered IDOK or
    // IDCANCEL does not end the dialog.
    if (code != notification::kClicked)
        return;
    if (controlId == IDOK)
        onOK();
    else if (controlId == IDCANCEL)
        onCancel();
}

} // namespace platform::ui
