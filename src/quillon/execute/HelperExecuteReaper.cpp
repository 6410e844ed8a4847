/*
 * Collects children whose requests were finished before they ended, so that they do not remain as
 * zombies. Process ids wait in one shared list, and a one-shot timer checks them without blocking
 * and is set again while the list has entries. The pending requests' poll uses the same collecting
 * function.
 */
#include "quillon/execute/HelperExecuteReaper.h"

#include "base/log/Logger.h"
#include "quillon/core/HelperEvent.h"

#include <event2/event.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

namespace {

struct Reaper {
    std::vector<int> children;
    event* timer = nullptr;
};

Reaper& reaper() {
    static Reaper state;
    return state;
}

// Drops every child that has ended, or that is not ours to collect any more.
void collectEnded() {
    std::vector<int>& children = reaper().children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](int child) {
                                      uint32_t exitCode = 0;
                                      // The errno test relies on helper_execute_collect clearing
                                      // errno for a running child; an old ECHILD would otherwise
                                      // drop it from the list.
                                      return helper_execute_collect(child, &exitCode) || errno == ECHILD;
                                  }),
                   children.end());
}

void arm();

void onReapTimer(int, short, void*) {
    collectEnded();
    arm();
}

void arm() {
    Reaper& state = reaper();
    // With no children left the timer is not set again, so an idle service is not woken.
    if (state.children.empty())
        return;
    event_base* base = helper_event_base();
    if (state.timer == nullptr && base != nullptr)
        state.timer = evtimer_new(base, onReapTimer, nullptr);
    const timeval period{0, HELPER_EXECUTE_REAP_PERIOD_MS * 1000};
    if (state.timer == nullptr || evtimer_add(state.timer, &period) != 0)
        LOG_AT(1, "EXEC: FAILED TO ADD NEW EVENT");
}

} // namespace

// Exit code 3 gives 3; a child ended by signal 9 gives 128 + 9 = 137. On false, errno is 0 while
// the child runs, or else waitpid's error.
bool helper_execute_collect(int processId, uint32_t* exitCode) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(processId, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done != processId) {
        if (done == 0)
            errno = 0;
        return false;
    }
    *exitCode = static_cast<uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return true;
}

void helper_execute_reap_later(int processId) {
    reaper().children.push_back(processId);
    arm();
}

void helper_execute_reaper_fini() {
    Reaper& state = reaper();
    collectEnded();
    // Children still running are forgotten, not killed.
    state.children.clear();
    if (state.timer != nullptr) {
        event_free(state.timer);
        state.timer = nullptr;
    }
}

std::vector<int> helper_execute_outliving() {
    // A copy of the list as the last round left it, so it can include children that have ended
    // since.
    return reaper().children;
}
