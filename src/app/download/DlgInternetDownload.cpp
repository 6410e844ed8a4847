/*
 * Shows a download's progress in a window that may live on another thread than the download.
 * httpStatus() turns each phase into a text and a position under the lock, and show() copies them
 * out and sets the controls. The window handle stays 0 until onInitDialog(), so earlier phases are
 * only stored and appear when the window opens. close() stops further updates and ends a modal
 * window through the same OK command that onOK() refuses while the download is active.
 */
#include "app/download/DlgInternetDownload.h"

#include "app/download/DownloadStatusText.h"
#include "platform/ui/WindowSystem.h"
#include "sysint/http/WinInetRequest.h"

using namespace platform::ui;

namespace {

DialogTemplate downloadTemplate() {
    return ProgressWindowTemplate::make(DlgInternetDownload::kTemplateId, "Ambrel downloading...",
                                        "Download");
}

} // namespace

DlgInternetDownload::DlgInternetDownload(WindowSystem& system, WindowId parent)
    : Dialog(system, downloadTemplate(), parent) {}

DlgInternetDownload::DlgInternetDownload(WindowSystem& system, const std::string& title, WindowId parent)
    : Dialog(system, downloadTemplate(), parent) {
    if (create()) {
        setTitle(title);
        setText(kGroup, "Downloading");
    }
}

DlgInternetDownload::~DlgInternetDownload() {
    active.store(false);
    handle.store(0);
}

void DlgInternetDownload::installStatusCallback(WinInetRequest& request) {
    request.setStatusListener(this);
}

void DlgInternetDownload::httpStatus(uint32_t status, uint64_t bytes, int64_t contentLength) {
    WindowId window = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!active.load())
            return;
        // Every send starts its own count: after 300 bytes of one answer, another send and 500
        // bytes give 500, not 800.
        if (status == platform::http_status::kSent)
            bytesReceived = 0;
        if (status == platform::http_status::kReceived)
            bytesReceived += bytes;
        const std::optional<DownloadStatusText> shown =
            DownloadStatusText::of(status, bytesReceived, contentLength);
        if (!shown)
            return;
        currentText = shown->text;
        currentPosition = shown->position;
        window = handle.load();
    }
    if (window == 0)
        return;
    // The lock is released by now because show() takes it again and the mutex is not recursive.
    // Off the GUI thread only a message is posted, and show() reads the latest state when it
    // arrives.
    if (windowSystem().isGuiThread())
        show();
    else
        windowSystem().post(window, kRefresh);
}

void DlgInternetDownload::show() {
    std::string shownText;
    int shownPosition = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        shownText = currentText;
        shownPosition = currentPosition;
    }
    setText(kStatus, shownText);
    setPosition(kProgress, shownPosition);
}

void DlgInternetDownload::close() {
    WindowId window = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        active.store(false);
        closeRequested = true;
        window = handle.load();
    }
    if (window != 0)
        windowSystem().post(window, message::kCommand, makeCommand(IDOK, notification::kClicked));
}

std::string DlgInternetDownload::statusText() const {
    std::lock_guard<std::mutex> guard(lock);
    return currentText;
}

int DlgInternetDownload::statusPosition() const {
    std::lock_guard<std::mutex> guard(lock);
    return currentPosition;
}

void DlgInternetDownload::onInitDialog() {
    bool endNow = false;
    {
        // Publishing the handle and reading closeRequested under one lock keeps a close from being
        // lost: close() either finds the handle and posts the command, or has already set the flag
        // that ends the window here.
        std::lock_guard<std::mutex> guard(lock);
        handle.store(windowId());
        endNow = closeRequested;
    }
    ready.store(true);
    show();
    if (endNow && isModal())
        endDialog(IDOK);
}

void DlgInternetDownload::onOK() {
    std::lock_guard<std::mutex> guard(lock);
    if (!active.load())
        endDialog(IDOK);
}

intptr_t DlgInternetDownload::onMessage(Message& message) {
    if (message.message == kRefresh)
        show();
    return 0;
}
