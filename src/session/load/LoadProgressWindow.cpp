/*
 * Shows a load's progress window from a second thread and takes it down again. The constructor
 * starts the thread and polls until the window is active or its loop has ended; close() ends the
 * loop by a message and joins the thread, so the window is deleted only after its loop.
 */
#include "session/load/LoadProgressWindow.h"

#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/WindowMessages.h"
#include "app/api/dialogs/LoadProgressView.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "session/load/LoadProgressThread.h"

namespace {

constexpr int64_t kActivePollMs = 50;

} // namespace

LoadProgressWindow::LoadProgressWindow(DesktopApplication& app)
    : app(app), dialog(app.dialogs().createLoadConfigProgress(0)) {
    if (!dialog)
        return;
    thread = new LoadProgressThread(*dialog);
    if (!thread->start()) {
        LOG_WARNING("The load progress window's thread could not be started");
        // Without a thread close() has nothing to join, and the load goes on.
        thread = nullptr;
        return;
    }
    // A window whose loop ends before it was ever active is not waited for without end.
    while (!dialog->isActive()) {
        // This wait is also the pause between polls: up to 50 ms, less when the loop ends.
        if (thread->waitForEnd(kActivePollMs)) {
            LOG_WARNING("The load progress window closed before it was shown");
            return;
        }
    }
}

LoadProgressWindow::~LoadProgressWindow() {
    close();
}

void LoadProgressWindow::setProgress(int percent, unsigned textNumber) {
    if (dialog)
        dialog->setProgress(percent, FormatResourceString(textNumber));
}

void LoadProgressWindow::close() {
    if (closed || !dialog)
        return;
    // Set first, so the destructor's call after an explicit close does nothing.
    closed = true;
    dialog->deactivate();
    app.windows().sendMessage(dialog->getWindowHandle(), window_message::kCommand, dialog_result::kOk, 0);
    if (thread)
        thread->join();
}
