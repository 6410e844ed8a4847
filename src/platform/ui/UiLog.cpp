/*
 * Passes log lines to one process-wide sink guarded by a mutex; both are created on first use.
 */
#include "platform/ui/UiLog.h"

#include <mutex>

namespace platform::ui {

namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

UiLogSink& installedSink() {
    static UiLogSink sink;
    return sink;
}

} // namespace

void setUiLogSink(UiLogSink sink) {
    std::lock_guard<std::mutex> guard(sinkLock());
    installedSink() = std::move(sink);
}

void uiLog(int level, const std::string& text) {
    UiLogSink sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock());
        // The sink is copied and called after the lock is released, so it may itself log or
        // install another sink without deadlock.
        sink = installedSink();
    }
    if (sink)
        sink(level, text);
}

} // namespace platform::ui
