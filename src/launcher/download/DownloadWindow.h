#pragma once

#include <cstdint>
#include <memory>
#include <thread>

class DesktopDialogs;
class DownloadProgressView;
namespace platform {
class HttpStatusListener;
}

// The progress window of one download, shown modally on a thread of its own without a parent while
// the download runs on the caller's thread; closed when this object goes, whatever the outcome.
class DownloadWindow {
public:
    // dialogs null, or no window to be had: nothing is shown.
    explicit DownloadWindow(DesktopDialogs* dialogs);
    ~DownloadWindow();
    DownloadWindow(const DownloadWindow&) = delete;
    DownloadWindow& operator=(const DownloadWindow&) = delete;

    // What the download tells its phases; null when no window is shown.
    platform::HttpStatusListener* listener();

private:
    std::unique_ptr<DownloadProgressView> view;
    std::thread modal;
};
