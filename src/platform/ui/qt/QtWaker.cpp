#include "platform/ui/qt/QtWaker.h"

#include <QCoreApplication>

namespace platform::ui {

QtWaker::QtWaker(std::function<void()> handler) : handler(std::move(handler)) {}

QEvent::Type QtWaker::wakeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void QtWaker::wake() {
    if (!pending.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(wakeType()));
}

bool QtWaker::event(QEvent* event) {
    if (event->type() != wakeType())
        return QObject::event(event);
    // Cleared before the handler runs, so a wake during it posts again.
    pending.store(false);
    handler();
    return true;
}

} // namespace platform::ui
