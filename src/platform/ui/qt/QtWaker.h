#pragma once

#include "platform/net/EventWaker.h"

#include <QSocketNotifier>

#include <functional>

namespace platform::ui {

// Carries the layer's wake-up into Qt's loop: any thread signals an eventfd that Qt's loop
// watches, and the GUI thread runs the handler when it is readable. No data and no Qt object
// cross threads: Qt's own cross-thread posting locks with primitives that ThreadSanitizer cannot
// see, and the data stays in the layer's locked queue.
class QtWaker {
public:
    explicit QtWaker(std::function<void()> handler);

    // Any thread.
    void wake() { event.signal(); }
    // An object living on the GUI thread for as long as the waker, for Qt connections to end with.
    QObject* context() { return &notifier; }

private:
    EventWaker event;
    QSocketNotifier notifier;
    std::function<void()> handler;
};

} // namespace platform::ui
