/*
 * Shows the program's alerts, or only logs them when they are silenced. A constructor settles the
 * text and the code, and DoModal turns them into a key, checks that key against process-wide
 * state, logs the text and opens the window. While the window is open, onInitDialog fills and
 * sizes it and onCommand keeps the state of the tick box. Once it has closed, DoModal adds the key
 * to the suppressed set if the box was ticked, so later alerts with that key stay hidden.
 */
#include "app/dialogs/DlgAlert.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/StaticMutex.h"

#include <algorithm>
#include <atomic>
#include <set>

using namespace platform::ui;

namespace {

// The comparison is strict: a leading 10001 becomes the key, while a leading 10000 leaves the
// whole message as the key.
constexpr int kNumericKeyFloor = 10000;

// Process-wide, never destroyed: alerts may come from any thread until the process ends.
constinit StaticMutex suppressionMutex;
// Written by the configuration reader while other threads raise alerts.
std::atomic<bool> alertsDisabled{false};

// Creating the set on first use is thread-safe, but using it is not: hold suppressionMutex for
// each access.
std::set<std::string>& suppressedKeys() {
    static auto* keys = new std::set<std::string>();
    return *keys;
}

DialogTemplate alertTemplate() {
    return {.id = DlgAlert::kTemplateId,
            .title = "Ambrel Message",
            .width = 258,
            .height = 97,
            .controls = {
                {ControlKind::Icon, DlgAlert::kIcon, std::to_string(icon::kAlert), {7, 7, 21, 20}, 0},
                {ControlKind::Edit,
                 DlgAlert::kMessage,
                 "",
                 {37, 7, 215, 50},
                 style::kMultiLine | style::kReadOnly | style::kVerticalScroll},
                {ControlKind::CheckBox, DlgAlert::kDoNotShowAgain, "Do not show again", {37, 62, 150, 10}, 0},
                {ControlKind::Button, IDOK, "OK", {104, 76, 50, 14}, style::kDefaultButton},
            }};
}

// Skips a control the dialog does not have; x, width and height stay as they were.
void moveDown(Dialog& dialog, int controlId, int by) {
    if (!dialog.hasControl(controlId))
        return;
    Rect placed = dialog.rect(controlId);
    placed.y += by;
    dialog.setRect(controlId, placed);
}

} // namespace

// The code is narrowed to a signed 32-bit value, and everything after this, the key included, uses
// that form.
DlgAlert::DlgAlert(WindowSystem& system, const Ezo& error, bool appendCode, WindowId parent,
                   bool showDoNotShowAgain)
    : Dialog(system, alertTemplate(), parent), text(error.getUserMessage(false)),
      errorCode(static_cast<int32_t>(error.getCode())), showDoNotShowAgain(showDoNotShowAgain) {
    // With code 5, an empty message becomes "5", and "Failed" with appendCode becomes "Failed
    // (5)". The else keeps an empty message from ending up as "5 (5)".
    if (text.empty() && errorCode != 0)
        text = std::to_string(errorCode);
    else if (appendCode && errorCode != 0)
        text += " (" + std::to_string(errorCode) + ")";
}

// errorCode keeps its default 0, so keyOf takes the key from the message.
DlgAlert::DlgAlert(WindowSystem& system, const std::string& message, WindowId parent, bool showDoNotShowAgain)
    : Dialog(system, alertTemplate(), parent), text(message), showDoNotShowAgain(showDoNotShowAgain) {}

bool DlgAlert::enableAlerts(bool enable) {
    alertsDisabled.store(!enable);
    return !enable;
}

// Stored in the decimal form that keyOf gives for a nonzero code, which is what lets isSuppressed
// find it.
void DlgAlert::suppressErrorCode(int32_t code) {
    ScopedLock lock(&suppressionMutex);
    suppressedKeys().insert(std::to_string(code));
}

std::string DlgAlert::keyOf(int32_t code, const std::string& message) {
    if (code != 0)
        return std::to_string(code);
    // A negative number, and the -1 of an empty text, would wrap to one large key shared by
    // unrelated messages; only a plain leading number counts.
    const int number = stringToInt(message);
    // "12029 timed out" gives the key "12029", the same as an error with code 12029, so
    // suppressing one silences both. "404 not found" is below the floor and is keyed by its full
    // text.
    if (number > kNumericKeyFloor)
        return std::to_string(number);
    return message;
}

bool DlgAlert::isSuppressed(const std::string& key) {
    ScopedLock lock(&suppressionMutex);
    return alertsDisabled.load() || suppressedKeys().count(key) != 0;
}

// The silent code is tested first, because the suppressed path below would log it.
int DlgAlert::DoModal() {
    if (errorCode == kSilentCode)
        return IDOK;
    const std::string key = keyOf(errorCode, text);
    // Both cases log at error level, even for a notice with its own icon, and report IDOK as if
    // the user had confirmed.
    if (isSuppressed(key) || errorCode == kLoggedOnlyCode) {
        LOG_ERROR("%s", text.c_str());
        return IDOK;
    }
    if (icon == 0)
        LOG_ERROR("%s", text.c_str());
    else
        LOG_INFO("%s", text.c_str());
    // Blocks until the window closes. The mutex is not held here, so other threads can go on
    // checking and suppressing alerts meanwhile.
    const int result = Dialog::DoModal();
    // The result is not consulted: a ticked box counts however the window was closed.
    if (doNotShowAgain) {
        ScopedLock lock(&suppressionMutex);
        suppressedKeys().insert(key);
    }
    return result;
}

void DlgAlert::onInitDialog() {
    doNotShowAgain = false;
    setText(kMessage, text);
    show(kDoNotShowAgain, showDoNotShowAgain);
    if (icon != 0)
        Dialog::setIcon(kIcon, icon);
    // Measures against the edit's template width, and moves the box and the button only when the
    // text needs more room.
    fitHeight();
}

void DlgAlert::fitHeight() {
    const Rect edit = rect(kMessage);
    // For a measured height of 90, the 50-unit edit grows by 40: the window goes from 97 to 137,
    // the box from y 62 to 102 and OK from 76 to 116. The cap limits the growth to 270. Short text
    // never shrinks the window, since extra is then zero or negative.
    const int needed = std::min(measureText(text, edit.width).height, kMaxMessageHeight);
    const int extra = needed - edit.height;
    if (extra <= 0)
        return;
    setRect(kMessage, Rect{edit.x, edit.y, edit.width, needed});
    setSize(width(), height() + extra);
    moveDown(*this, kDoNotShowAgain, extra);
    moveDown(*this, IDOK, extra);
}

void DlgAlert::onCommand(int controlId, uint16_t code) {
    if (controlId == kDoNotShowAgain) {
        // Copied into a member at each click, so DoModal can read the choice after the window has
        // closed.
        doNotShowAgain = checked(kDoNotShowAgain);
        return;
    }
    Dialog::onCommand(controlId, code);
}
