#pragma once

#include <atomic>
#include <cstdint>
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
    const std::atomic<bool>* cancel = nullptr; // set from another thread to abandon a transfer
};
