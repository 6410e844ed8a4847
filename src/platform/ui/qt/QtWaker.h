#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <functional>

namespace platform::ui {

// Carries the layer's wake-up into Qt's loop: any thread posts one empty event (no more while one
// is on its way), and the GUI thread runs the handler when it arrives. The data itself stays in the
// layer's own queue.
class QtWaker : public QObject {
public:
    explicit QtWaker(std::function<void()> handler);

    // Any thread.
    void wake();

protected:
    bool event(QEvent* event) override;

private:
    static QEvent::Type wakeType();

    std::function<void()> handler;
    std::atomic<bool> pending{false};
};

} // namespace platform::ui
