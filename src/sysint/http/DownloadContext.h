#pragma once

#include "app/api/dialogs/DownloadProgressView.h"
#include "platform/files/LargestProgram.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One download session with an Access Point (DownloadHelper.h); made by DownloadHelper and freed by
// DownloadHelperFree.
struct DownloadContext {
    uint16_t port = 443;
    std::string host;          // fewer than 128 characters
    std::string userAgent;     // always "Ambrel"
    std::string tempFile;      // the last successful download, "" before
    bool showProgress = false; // a progress window was asked for
    // A transfer slower than this is abandoned, so a stalled server cannot hold start-up.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 30;
    // A body larger than this is abandoned and its file deleted.
    uint64_t maxBytes = platform::kLargestProgramBytes;
    const std::atomic<bool>* cancel = nullptr; // set from another thread to abandon a transfer
    // The progress window asked for with showProgress, when the application gives one; told the
    // phases of every transfer and closed with the context.
    std::unique_ptr<DownloadProgressView> progress;
};
