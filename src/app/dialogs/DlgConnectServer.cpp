/*
 * Lets the user type a server name and keeps it for the caller to fetch through server(). Edit
 * notifications switch the Connect button on and off as the text changes. On confirmation the text
 * is cut to the byte limit and stored before the dialog ends.
 */
#include "app/dialogs/DlgConnectServer.h"

using namespace platform::ui;

namespace {

DialogTemplate serverTemplate() {
    return {.id = DlgConnectServer::kTemplateId,
            .title = "Connect to...",
            .width = 200,
            .height = 60,
            .topmost = true,
            .controls = {
                {ControlKind::Static, IDC_STATIC, "Server:", {7, 9, 30, 8}, 0},
                {ControlKind::Edit, DlgConnectServer::kServer, "", {40, 7, 153, 12}, 0},
                {ControlKind::Button,
                 IDOK,
                 "Connect",
                 {88, 36, 50, 14},
                 style::kDefaultButton | style::kDisabled},
                {ControlKind::Button, IDCANCEL, "Cancel", {143, 36, 50, 14}, 0},
            }};
}

// At most limit bytes, never ending inside a UTF-8 sequence.
std::string cutToBytes(const std::string& text, size_t limit) {
    // From here on the text is longer than limit, so text[end] below is always a valid index.
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // Looks at the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to that character's lead byte. With limit 3, "abé"
    // has four bytes and the fourth is a continuation: end goes from 3 to 2 and "ab" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

DlgConnectServer::DlgConnectServer(WindowSystem& system, WindowId parent)
    : Dialog(system, serverTemplate(), parent) {}

void DlgConnectServer::onCommand(int controlId, uint16_t code) {
    if (controlId == kServer && code == notification::kEditChanged) {
        // Only emptiness counts: a single space is enough to enable Connect.
        enable(IDOK, !text(kServer).empty());
        return;
    }
    Dialog::onCommand(controlId, code);
}

void DlgConnectServer::onOK() {
    const std::string typed = cutToBytes(text(kServer), kBufferBytes - 1);
    // Empty text leaves chosen untouched, yet the dialog still ends with IDOK, so callers should
    // test server() as well as the result.
    if (!typed.empty())
        chosen = typed;
    endDialog(IDOK);
}
