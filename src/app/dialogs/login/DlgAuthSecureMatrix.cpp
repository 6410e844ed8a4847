/*
 * Answers the challenge with one warning box and then IDCANCEL; the constructor drops the buffer
 * arguments, so nothing is written there.
 */
#include "app/dialogs/login/DlgAuthSecureMatrix.h"

#include "platform/ui/MessageBox.h"

using namespace platform::ui;

DlgAuthSecureMatrix::DlgAuthSecureMatrix(WindowSystem& system, uint8_t*, int, int, WindowId parent)
    : system(system), parent(parent) {}

int DlgAuthSecureMatrix::DoModal() {
    messageBox(system, parent, kText, "Ambrel Authentication", MB_OK | MB_ICONWARNING);
    return IDCANCEL;
}
