/*
 * Settles by an atomic change of one state whether the loader's start or its stop came first.
 */
#include "session/loader/LoaderStopSignal.h"

bool LoaderStopSignal::begin() {
    int expected = kIdle;
    return state.compare_exchange_strong(expected, kRunning);
}

bool LoaderStopSignal::requestStop() {
    stopFlag = true;
    stopEvent.signal();
    return state.exchange(kStopped) == kRunning;
}
