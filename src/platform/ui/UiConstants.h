#pragma once

#include <cstdint>

namespace platform::ui {

// A window of the dialog layer; 0 stands for none. Numbers are never reused within a process.
using WindowId = uintptr_t;

// Message numbers, as the code written for the desktop toolkit knows them.
namespace message {
constexpr uint32_t kClose = 0x0010;
// A notification the dialog may refuse (its handler's result, nonzero: refused); wParam as kCommand's.
constexpr uint32_t kNotify = 0x004E;
constexpr uint32_t kQuit = 0x0012;
constexpr uint32_t kContextMenu = 0x007B;
constexpr uint32_t kCommand = 0x0111;
constexpr uint32_t kTimer = 0x0113;
// A slider moved: wParam's low word the scroll code (trackbar::), its high word the position for
// the thumb codes; lParam the slider's control id.
constexpr uint32_t kHScroll = 0x0114;
constexpr uint32_t kVScroll = 0x0115;
constexpr uint32_t kLeftButtonDown = 0x0201;
constexpr uint32_t kLeftButtonUp = 0x0202;
constexpr uint32_t kLeftButtonDoubleClick = 0x0203;
constexpr uint32_t kUser = 0x0400;
constexpr uint32_t kApp = 0x8000;
// Registered messages are numbered from here on, one number per name.
constexpr uint32_t kFirstRegistered = 0xC000;
constexpr uint32_t kLastRegistered = 0xFFFF;
} // namespace message

// The notification codes a control sends with kCommand (high word of wParam).
namespace notification {
constexpr uint16_t kClicked = 0;          // button and check box
constexpr uint16_t kSelectionChanged = 1; // drop-down list and combo box
constexpr uint16_t kComboEditChanged = 5; // combo box: the user changed its edit text (CBN_EDITCHANGE)
constexpr uint16_t kEditChanged = 0x0300; // edit text changed by the user
constexpr uint16_t kItemChanged = 0xFF9B; // list view: the rows' selection changed
constexpr uint16_t kDoubleClick = 0xFFFD; // list view: a row was double-clicked
constexpr uint16_t kTabChanging = 0xFDD8; // tab control, sent with kNotify: may be refused (TCN_SELCHANGING)
constexpr uint16_t kTabChanged = 0xFDD9;  // tab control: the user chose another tab (TCN_SELCHANGE)
} // namespace notification

// kCommand's wParam: the control id in the low word, the notification in the high word.
constexpr uintptr_t makeCommand(int controlId, uint16_t code) {
    return (static_cast<uintptr_t>(code) << 16) | (static_cast<uintptr_t>(controlId) & 0xFFFF);
}
constexpr int commandId(uintptr_t wParam) {
    return static_cast<int>(wParam & 0xFFFF);
}
constexpr uint16_t commandCode(uintptr_t wParam) {
    return static_cast<uint16_t>((wParam >> 16) & 0xFFFF);
}

// Message box flags and dialog results, with the desktop toolkit's values.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The id given to static controls that are never addressed.
constexpr int IDC_STATIC = -1;

// The program's pictures (data/icons/<id>.svg).
namespace icon {
constexpr int kProgram = 203;
constexpr int kAlert = 213;
constexpr int kConnectionLost = 253;
constexpr int kInformation = 32516; // the system's information picture (IDI_INFORMATION)
} // namespace icon

} // namespace platform::ui
