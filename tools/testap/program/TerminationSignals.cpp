#include "testap/program/TerminationSignals.h"

// The test Access Point's own program is the only user; the product has no such need.
#include <pthread.h>
#include <signal.h>

namespace testap {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void TerminationSignals::block() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TerminationSignals::wait() {
    const sigset_t set = terminationSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

} // namespace testap
