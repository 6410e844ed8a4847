/*
 * Runs the service on the calling thread while a second thread waits in sigwait and passes stop
 * requests to quillon_handler. The signals are blocked before that thread is created, so it
 * inherits the mask and none of them takes its default action.
 */
#include "quillon/core/QuillonSignals.h"

#include "quillon/core/Quillon.h"

#include <csignal>
#include <pthread.h>
#include <thread>

int quillon_run_with_signals(const std::function<int()>& service) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Sent by the service side to end the control thread once the service is over.
    sigaddset(&signals, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::thread control([&signals] {
        for (;;) {
            int number = 0;
            if (sigwait(&signals, &number) != 0 || number == SIGUSR1)
                return;
            quillon_handler(SERVICE_CONTROL_STOP);
        }
    });
    const int result = service();
    // If the control thread is still inside quillon_handler, the blocked signal stays pending and
    // its next sigwait takes it, so the join ends.
    pthread_kill(control.native_handle(), SIGUSR1);
    control.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}
