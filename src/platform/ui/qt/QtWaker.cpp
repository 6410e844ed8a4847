#include "platform/ui/qt/QtWaker.h"

namespace platform::ui {

QtWaker::QtWaker(std::function<void()> handler)
    : notifier(event.fileDescriptor(), QSocketNotifier::Read), handler(std::move(handler)) {
    QObject::connect(&notifier, &QSocketNotifier::activated, [this] {
        // Cleared before the handler runs, so a wake during it makes the loop come back.
        event.clear();
        this->handler();
    });
}

} // namespace platform::ui
