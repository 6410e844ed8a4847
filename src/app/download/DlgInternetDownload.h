#pragma once

#include "app/api/dialogs/DownloadProgressView.h"
#include "app/dialogs/ProgressWindowTemplate.h"
#include "platform/ui/Dialog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class WinInetRequest;

// The progress window of an HTTPS download (dialog 230): the phases of the download as a text and
// a bar. The phases come on the downloading thread; the window's state is kept under its lock and
// reaches the window through the layer (a posted refresh), so a phase told before the window is up
// shows when it is. While active, Enter, Escape and the close box leave it open.
class DlgInternetDownload : public platform::ui::Dialog, public DownloadProgressView {
public:
    static constexpr int kTemplateId = 230;
    static constexpr int kGroup = ProgressWindowTemplate::kGroup;
    static constexpr int kProgress = ProgressWindowTemplate::kProgress;
    static constexpr int kStatus = ProgressWindowTemplate::kText;
    // Asks the window to show the latest state.
    static constexpr uint32_t kRefresh = platform::ui::message::kApp + 4;

    // For DoModal on a thread of the caller's.
    DlgInternetDownload(platform::ui::WindowSystem& system, platform::ui::WindowId parent);
    // Modeless: the window is created and shown at once, titled title. GUI thread only, as is the
    // destructor of such a window.
    DlgInternetDownload(platform::ui::WindowSystem& system, const std::string& title,
                        platform::ui::WindowId parent);
    ~DlgInternetDownload() override;

    int DoModal() override { return Dialog::DoModal(); }
    bool isReady() const { return ready.load(); }
    // Binds the window to the download: the request's later sends tell it their phases.
    void installStatusCallback(WinInetRequest& request);
    void httpStatus(uint32_t status, uint64_t bytes, int64_t contentLength) override;
    void close() override;

    // What the window shows (tests read it without the GUI thread).
    std::string statusText() const;
    int statusPosition() const;

protected:
    void onInitDialog() override;
    void onOK() override;
    void onCancel() override {}
    intptr_t onMessage(platform::ui::Message& message) override;

private:
    void show();

    mutable std::mutex lock;
    // Guarded by lock.
    uint64_t bytesReceived = 0;
    std::string currentText;
    int currentPosition = 0;
    bool closeRequested = false;
    std::atomic<bool> active{true};
    std::atomic<bool> ready{false};
    std::atomic<platform::ui::WindowId> handle{0};
};
