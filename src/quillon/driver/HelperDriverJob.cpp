#include "base/log/Logger.h"
#include "platform/net/EventWaker.h"
#include "quillon/core/HelperEvent.h"
#include "quillon/driver/HelperDriver.h"
#include "quillon/server/HelperCommand.h"

#include <event2/event.h>

#include <deque>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Each waiting installation holds three descriptors. A client installs the driver once per run, so a
// queue this long is only reached by a member who floods it; he is then answered -1 at once.
constexpr size_t kMaxWaiting = 16;

// Loop-thread state: the job whose copy runs, the jobs waiting behind it, and the wake-up by which
// the copying thread hands the running one back.
std::unique_ptr<InstallJob> running;
std::deque<std::unique_ptr<InstallJob>> waiting;
std::thread copier;
std::unique_ptr<platform::EventWaker> copied;
struct event* copiedEvent = nullptr;

void onCopied(evutil_socket_t, short, void*);

bool ensureWakeUp() {
    if (copiedEvent != nullptr)
        return true;
    try {
        copied = std::make_unique<platform::EventWaker>();
    } catch (const std::system_error&) {
        return false;
    }
    copiedEvent =
        event_new(helper_event_base(), copied->fileDescriptor(), EV_READ | EV_PERSIST, onCopied, nullptr);
    if (copiedEvent == nullptr || event_add(copiedEvent, nullptr) != 0) {
        if (copiedEvent != nullptr)
            event_free(copiedEvent);
        copiedEvent = nullptr;
        copied.reset();
        return false;
    }
    return true;
}

void startNext() {
    while (!running && !waiting.empty()) {
        running = std::move(waiting.front());
        waiting.pop_front();
        InstallJob* job = running.get();
        try {
            copier = std::thread([job] {
                helper_install_work(*job);
                copied->signal();
            });
        } catch (const std::system_error&) {
            LOG_AT(1, "INSTALL: NO THREAD FOR THE COPY");
            job->verified = -1;
            helper_install_finish(*job);
            running.reset();
        }
    }
}

void onCopied(evutil_socket_t, short, void*) {
    copied->clear();
    if (!running)
        return;
    copier.join();
    std::unique_ptr<InstallJob> done = std::move(running);
    helper_install_finish(*done);
    startNext();
}

} // namespace

int helper_install_queue(std::unique_ptr<InstallJob> job) {
    if (waiting.size() >= kMaxWaiting || !ensureWakeUp()) {
        LOG_AT(1, "INSTALL: TOO MANY INSTALLATIONS WAITING");
        helper_install_close_job(*job);
        return -1;
    }
    waiting.push_back(std::move(job));
    startNext();
    return HELPER_LATER;
}

void helper_install_fini() {
    if (copier.joinable())
        copier.join();
    if (running)
        helper_install_close_job(*running);
    running.reset();
    for (std::unique_ptr<InstallJob>& job : waiting)
        helper_install_close_job(*job);
    waiting.clear();
    if (copiedEvent != nullptr)
        event_free(copiedEvent);
    copiedEvent = nullptr;
    copied.reset();
}
