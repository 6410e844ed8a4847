#pragma once

#include "app/api/dialogs/ModalPrompt.h"

#include <cstdint>

// The progress window of a download from the Access Point (DlgInternetDownload). Its DoModal runs
// on a thread of its own; the other calls come from the downloading thread.
class DownloadProgressView : public ModalPrompt {
public:
    // Bytes of the answer received so far.
    virtual void setReceived(uint64_t bytes) = 0;
    // Ends DoModal with kOk; called before the window is up, it ends as soon as it is.
    virtual void close() = 0;
};
