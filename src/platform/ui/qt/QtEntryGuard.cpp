/*
 * Carries an exception from work run under Qt's frames to a later rethrow.
 */
#include "platform/ui/qt/QtEntryGuard.h"

namespace platform::ui {

void QtEntryGuard::run(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        if (!kept)
            kept = std::current_exception();
        stop();
    }
}

void QtEntryGuard::rethrow() {
    if (kept) {
        // Emptied before the throw, so run can keep a later exception.
        const std::exception_ptr thrown = kept;
        kept = nullptr;
        std::rethrow_exception(thrown);
    }
}

} // namespace platform::ui
