#pragma once

#include <exception>
#include <functional>

namespace platform::ui {

// Where Qt calls into the layer (a widget's signal, an event, the layer's pass), an exception must
// not unwind through Qt's frames. The guard keeps the first one and calls its stop handler, so the
// running loop returns and runUntil throws it again on the GUI thread, as the headless loop would.
class QtEntryGuard {
public:
    explicit QtEntryGuard(std::function<void()> stop) : stop(std::move(stop)) {}

    void run(const std::function<void()>& work) noexcept;
    // Throws the kept exception, if any, and forgets it.
    void rethrow();

private:
    std::function<void()> stop;
    std::exception_ptr kept;
};

} // namespace platform::ui
