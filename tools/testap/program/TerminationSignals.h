#pragma once

namespace testap {

// SIGINT and SIGTERM as requests to stop, taken by one waiting thread instead of a handler.
// block() must run before any other thread starts, so that every thread inherits the mask and
// the signals stay pending until wait() takes one.
class TerminationSignals {
public:
    static void block();
    // Waits for SIGINT or SIGTERM; returns its number.
    static int wait();
};

} // namespace testap
