#pragma once

#include "app/api/dialogs/ModalPrompt.h"
#include "platform/http/HttpStatusListener.h"

#include <functional>
#include <memory>
#include <string>

// The progress window of a download (DlgInternetDownload), told the download's phases as an
// HttpStatusListener from the downloading thread. Modal: its DoModal runs on a thread of its own.
// Modeless (made by the download window factory below): shown at once, closed when it goes.
class DownloadProgressView : public ModalPrompt, public platform::HttpStatusListener {
public:
    // Ends DoModal with kOk; called before the window is up, it ends as soon as it is.
    virtual void close() = 0;
};

// Makes the modeless progress window that the HTTPS download helper shows (null: none). The
// application fills it where it starts; without it downloads go without a window.
using DownloadWindowFactory = std::function<std::unique_ptr<DownloadProgressView>(const std::string& title)>;

inline DownloadWindowFactory& downloadWindowFactory() {
    static DownloadWindowFactory factory;
    return factory;
}
