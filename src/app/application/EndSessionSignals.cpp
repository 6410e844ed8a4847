/*
 * Turns SIGTERM, SIGHUP and SIGINT into plain calls of onSignal on a watcher thread. One helper
 * supplies the signal set both for blocking and for the signalfd, so what is blocked is also what
 * is read. The watcher waits on the signalfd and an eventfd together; the destructor writes to the
 * eventfd, joins the thread and only then closes both descriptors.
 */
#include "app/application/EndSessionSignals.h"

#include "base/log/Logger.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t endSessionSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void EndSessionSignals::blockInEveryThread() {
    const sigset_t set = endSessionSet();
    // Threads started later inherit this mask. A thread without it could take the signal's default
    // action, which ends the process, before the signalfd is read.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndSessionSignals::EndSessionSignals(std::function<void(int)> onSignal) : onSignal(std::move(onSignal)) {
    const sigset_t set = endSessionSet();
    signals = signalfd(-1, &set, SFD_CLOEXEC);
    stop = eventfd(0, EFD_CLOEXEC);
    if (signals < 0 || stop < 0) {
        LOG_ERROR("Cannot watch the end of the session: errno %d", errno);
        if (signals >= 0)
            ::close(signals);
        // With -1 here watching() is false and no thread starts; a stop descriptor that did open
        // is closed by the destructor.
        signals = -1;
        return;
    }
    watcher = std::thread([this] { watch(); });
}

EndSessionSignals::~EndSessionSignals() {
    if (watcher.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop, &one, sizeof one);
        watcher.join();
    }
    if (signals >= 0)
        ::close(signals);
    if (stop >= 0)
        ::close(stop);
}

void EndSessionSignals::watch() {
    pollfd watched[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        // No time-out: the eventfd is the wake-up that ends the wait.
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LOG_ERROR("Watching the end of the session failed: errno %d", errno);
            return;
        }
        // Tested before the signal is read, so once the end is asked for, a signal pending at the
        // same moment is not delivered.
        if (watched[1].revents != 0)
            return;
        signalfd_siginfo received{};
        if (::read(signals, &received, sizeof received) == static_cast<ssize_t>(sizeof received))
            onSignal(static_cast<int>(received.ssi_signo));
    }
}
