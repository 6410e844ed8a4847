/*
 * Shows a download's progress view on its own thread; the destructor closes the view first,
 * because the join waits for DoModal to return.
 */
#include "launcher/download/DownloadWindow.h"

#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/DownloadProgressView.h"

DownloadWindow::DownloadWindow(DesktopDialogs* dialogs)
    : view(dialogs != nullptr ? dialogs->createInternetDownload(0) : nullptr) {
    if (view)
        modal = std::thread([this] { view->DoModal(); });
}

DownloadWindow::~DownloadWindow() {
    if (!view)
        return;
    view->close();
    modal.join();
}

platform::HttpStatusListener* DownloadWindow::listener() {
    return view.get();
}
