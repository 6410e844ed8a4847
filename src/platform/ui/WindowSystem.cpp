/*
 * Runs windows, messages, timers and modal calls on one GUI thread, which other threads feed
 * through queues guarded by a single lock. A caller puts work into posted, sends or tasks and
 * wakes the back-end; processPending then delivers it. Callers that wait share a small record with
 * the GUI thread and sleep on replies until a flag in it changes. Handlers, tasks and back-end
 * calls run with the lock released, since they may call back into this class.
 */
#include "platform/ui/WindowSystem.h"

#include "platform/system/Clock.h"
#include "platform/ui/Backend.h"
#include "platform/ui/WindowHandler.h"

#include <algorithm>
#include <chrono>

namespace platform::ui {

struct WindowSystem::Window {
    WindowHandler* handler;
    std::string title;
};

// due is an absolute time in milliseconds on the monotonic clock, and period is at least 1.
struct WindowSystem::Timer {
    WindowId window;
    uintptr_t id;
    int64_t period;
    int64_t due;
};

// A message sent from another thread, or a task whose caller waits; shared with the waiter, who
// may give up on it.
struct WindowSystem::SendCall {
    Message message;
    // The flags change under the window system's lock. taken means the GUI thread has removed the
    // call from the queue, done that result is valid, abandoned that the waiter has left.
    bool taken = false;
    bool done = false;
    bool abandoned = false;
    intptr_t result = 0;
};

// started decides whether the waiter may give up: before it is set the call can be abandoned,
// afterwards the waiter stays until finished.
struct WindowSystem::ModalCall {
    bool started = false;
    bool finished = false;
    bool abandoned = false;
};

namespace {

int64_t nowMs() {
    return Clock::current().monotonicMilliseconds();
}

} // namespace

WindowSystem::WindowSystem(Backend& backend) : toolkit(backend), guiThread(std::this_thread::get_id()) {
    toolkit.attach(*this);
}

WindowSystem::~WindowSystem() {
    // Declared outside the guard's scope, so payloads and whatever the tasks captured are
    // destroyed after the lock is released.
    std::deque<Message> dropped;
    std::deque<std::function<void()>> droppedTasks;
    {
        std::lock_guard<std::mutex> guard(lock);
        closingMode = true;
        dropped.swap(posted);
        droppedTasks.swap(tasks);
        sends.clear();
        replies.notify_all();
    }
}

void WindowSystem::adoptGuiThread() {
    std::lock_guard<std::mutex> guard(lock);
    guiThread = std::this_thread::get_id();
}

bool WindowSystem::isGuiThread() const {
    std::lock_guard<std::mutex> guard(lock);
    return guiThread == std::this_thread::get_id();
}

WindowId WindowSystem::createWindow(WindowHandler& handler, const std::string& title) {
    std::lock_guard<std::mutex> guard(lock);
    // Ids only count up, so the map's key order is creation order, which findWindows relies on,
    // and a late message cannot reach a newer window.
    const WindowId id = nextWindow++;
    windows.emplace(id, std::make_unique<Window>(Window{&handler, title}));
    return id;
}

void WindowSystem::destroyWindow(WindowId window) {
    std::deque<Message> dropped; // payloads are freed outside the lock
    std::lock_guard<std::mutex> guard(lock);
    if (windows.erase(window) == 0)
        return;
    // Only posted messages are removed here. A send still queued for this window is answered with
    // 0, because dispatch finds no handler.
    for (auto it = posted.begin(); it != posted.end();) {
        if (it->window == window) {
            dropped.push_back(std::move(*it));
            it = posted.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(timers, [window](const Timer& timer) { return timer.window == window; });
}

bool WindowSystem::isWindow(WindowId window) const {
    std::lock_guard<std::mutex> guard(lock);
    return windows.count(window) != 0;
}

void WindowSystem::setTitle(WindowId window, const std::string& title) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = windows.find(window);
    if (it != windows.end())
        it->second->title = title;
}

std::string WindowSystem::title(WindowId window) const {
    std::lock_guard<std::mutex> guard(lock);
    auto it = windows.find(window);
    return it == windows.end() ? std::string() : it->second->title;
}

std::vector<WindowId> WindowSystem::findWindows(const std::string& title) const {
    std::vector<WindowId> found;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [id, window] : windows) {
        if (window->title == title)
            found.push_back(id);
    }
    return found;
}

uint32_t WindowSystem::registerMessage(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = registered.find(name);
    if (it != registered.end())
        return it->second;
    // The range holds 0x4000 names. With 0x3FFF registered the next one gets 0xFFFF; with 0x4000
    // the size exceeds the difference of 0x3FFF and the call gives 0.
    if (registered.size() > message::kLastRegistered - message::kFirstRegistered)
        return 0;
    const uint32_t number = message::kFirstRegistered + static_cast<uint32_t>(registered.size());
    registered.emplace(name, number);
    return number;
}

bool WindowSystem::post(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        std::unique_ptr<MessagePayload> payload) {
    // Declared before the guard, so a refused payload is freed after the lock is released.
    std::unique_ptr<MessagePayload> owned = std::move(payload);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (windows.count(window) == 0 || posted.size() >= kQueueBound)
            return false;
        posted.push_back(Message{window, message, wParam, lParam, std::move(owned)});
    }
    toolkit.wake();
    return true;
}

std::optional<intptr_t> WindowSystem::send(WindowId window, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam, int timeoutMs) {
    // The GUI thread runs the handler directly, without a timeout: queueing and waiting would
    // block the only thread that can answer.
    if (isGuiThread()) {
        if (!isWindow(window))
            return std::nullopt;
        Message direct{window, message, wParam, lParam, nullptr};
        return dispatch(direct);
    }
    auto call = std::make_shared<SendCall>();
    call->message = Message{window, message, wParam, lParam, nullptr};
    {
        std::lock_guard<std::mutex> guard(lock);
        if (windows.count(window) == 0 || closingMode)
            return std::nullopt;
        sends.push_back(call);
    }
    toolkit.wake();
    std::unique_lock<std::mutex> guard(lock);
    // Closing mode releases the waiter only while the message is untaken; once taken, the wait
    // goes on for the result or the timeout. A negative timeout counts as 0.
    replies.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                     [&] { return call->done || (closingMode && !call->taken); });
    if (call->done)
        return call->result;
    // The shared pointer keeps the record alive after this return: processPending skips it if
    // untaken, and a handler already running can still store its result there.
    call->abandoned = true;
    return std::nullopt;
}

bool WindowSystem::peek(WindowId window) const {
    std::lock_guard<std::mutex> guard(lock);
    if (guiThread != std::this_thread::get_id())
        return false;
    return std::any_of(posted.begin(), posted.end(),
                       [window](const Message& m) { return window == 0 || m.window == window; });
}

bool WindowSystem::take(WindowId window, Message& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (guiThread != std::this_thread::get_id())
        return false;
    auto it = std::find_if(posted.begin(), posted.end(),
                           [window](const Message& m) { return window == 0 || m.window == window; });
    if (it == posted.end())
        return false;
    // The oldest match is removed from wherever it stands, so the messages of other windows keep
    // their order.
    out = std::move(*it);
    posted.erase(it);
    return true;
}

WindowHandler* WindowSystem::handlerOf(WindowId window) const {
    std::lock_guard<std::mutex> guard(lock);
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second->handler;
}

intptr_t WindowSystem::dispatch(Message& message) {
    WindowHandler* handler = handlerOf(message.window);
    return handler == nullptr ? 0 : handler->handleMessage(message);
}

void WindowSystem::postTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(lock);
        tasks.push_back(std::move(task));
    }
    toolkit.wake();
}

bool WindowSystem::runModal(const std::function<void(std::function<void()> finish)>& open) {
    auto call = std::make_shared<ModalCall>();
    // The window may end in a toolkit event outside the layer's pass (a key, a click), where the
    // nested loop does not look at its condition: the wake-up makes it look.
    auto finish = [this, call] {
        {
            std::lock_guard<std::mutex> guard(lock);
            call->finished = true;
            replies.notify_all();
        }
        toolkit.wake();
    };
    if (closing())
        return false;
    // This thread needs a nested loop instead of a wait, since sleeping here would stop the events
    // that end the window.
    if (isGuiThread()) {
        call->started = true;
        open(finish);
        runUntil([this, call] {
            std::lock_guard<std::mutex> guard(lock);
            return call->finished;
        });
        return true;
    }
    // The task owns a copy of open; what open refers to stays valid because this thread waits
    // until finish once open has started.
    postTask([this, call, open, finish] {
        {
            std::lock_guard<std::mutex> guard(lock);
            // open must not run once the waiter has left, because what it refers to may be gone.
            // The test and the setting of started share one locked step, so the waiter cannot
            // leave in between.
            if (call->abandoned || closingMode) {
                call->abandoned = true;
                replies.notify_all();
                return;
            }
            call->started = true;
        }
        open(finish);
    });
    std::unique_lock<std::mutex> guard(lock);
    replies.wait(guard, [&] { return call->finished || call->abandoned || (closingMode && !call->started); });
    if (call->finished)
        return true;
    // If closing mode begins before the task runs, the waiter leaves here with the mark set, and
    // the task finds it later and returns without opening anything.
    call->abandoned = true;
    return false;
}

int WindowSystem::run() {
    runUntil([this] { return quitRequested(); });
    std::lock_guard<std::mutex> guard(lock);
    return quitCode;
}

void WindowSystem::quit(int code) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first call wins: after quit(1), a quit(2) leaves the code at 1.
        if (quitting)
            return;
        quitting = true;
        quitCode = code;
    }
    toolkit.wake();
}

bool WindowSystem::quitRequested() const {
    std::lock_guard<std::mutex> guard(lock);
    return quitting;
}

void WindowSystem::runUntil(const std::function<bool()>& done) {
    toolkit.runUntil(done);
}

void WindowSystem::deliverSend(const std::shared_ptr<SendCall>& call) {
    const intptr_t result = dispatch(call->message);
    // Locked only after the handler has returned. result and done change together, so a waiter
    // that sees done can read the result.
    std::lock_guard<std::mutex> guard(lock);
    call->result = result;
    call->done = true;
    replies.notify_all();
}

// A pass has a fixed order: sends, tasks, due timers, posted messages. A handler may start a
// nested loop that runs further passes, so every item leaves its queue before it is run.
int64_t WindowSystem::processPending() {
    size_t queuedTasks = 0;
    size_t queuedMessages = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        ++passCount;
        queuedTasks = tasks.size();
        queuedMessages = posted.size();
    }
    // Sent messages first, as the desktop toolkit delivers them before posted ones.
    for (;;) {
        std::shared_ptr<SendCall> call;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Calls whose waiter has timed out are dropped without running, as nobody would read
            // the result.
            while (!sends.empty() && sends.front()->abandoned)
                sends.pop_front();
            if (sends.empty())
                break;
            call = sends.front();
            sends.pop_front();
            call->taken = true;
        }
        deliverSend(call);
    }
    // Only what was queued when the pass began, so a handler that posts again cannot starve the
    // toolkit's own events.
    for (size_t i = 0; i < queuedTasks; ++i) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(lock);
            // A nested pass started by an earlier task may have emptied the queue, so the count
            // from the start is only an upper limit.
            if (tasks.empty())
                break;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
    runDueTimers();
    for (size_t i = 0; i < queuedMessages; ++i) {
        Message next;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Handlers may have taken messages or destroyed their window meanwhile, so fewer can
            // be left than were counted.
            if (posted.empty())
                break;
            next = std::move(posted.front());
            posted.pop_front();
        }
        dispatch(next);
    }
    return nextTimerDelay();
}

void WindowSystem::wake() {
    toolkit.wake();
}

uint64_t WindowSystem::passes() const {
    std::lock_guard<std::mutex> guard(lock);
    return passCount;
}

void WindowSystem::setTimer(WindowId window, uintptr_t timerId, int64_t periodMs) {
    const int64_t now = nowMs();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (windows.count(window) == 0)
            return;
        // Removing the old entry first keeps each pair of window and id unique and makes a second
        // call a restart.
        std::erase_if(timers, [&](const Timer& t) { return t.window == window && t.id == timerId; });
        // A period of 0 would leave the timer due on every pass, so 1 is the least.
        const int64_t period = std::max<int64_t>(periodMs, 1);
        timers.push_back(Timer{window, timerId, period, now + period});
    }
    // The loop may be sleeping for a longer delay worked out earlier; the wake-up makes it take
    // the new timer into account.
    toolkit.wake();
}

void WindowSystem::killTimer(WindowId window, uintptr_t timerId) {
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(timers, [&](const Timer& t) { return t.window == window && t.id == timerId; });
}

void WindowSystem::runDueTimers() {
    const int64_t now = nowMs();
    // Due timers are collected first and dispatched later, because a handler may set or kill
    // timers and so change the list during the walk.
    std::vector<std::pair<WindowId, uintptr_t>> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (Timer& timer : timers) {
            // With period 100 and due 500, a pass at 750 sends one tick and moves due to 850.
            if (timer.due <= now) {
                due.emplace_back(timer.window, timer.id);
                // Missed periods are not made up, as the toolkit's timers coalesce.
                timer.due = now + timer.period;
            }
        }
    }
    for (const auto& [window, id] : due) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // An earlier handler in this round may have killed this timer or destroyed its window;
            // its tick is then skipped.
            const bool alive =
                std::any_of(timers.begin(), timers.end(),
                            [&, w = window, i = id](const Timer& t) { return t.window == w && t.id == i; });
            if (!alive)
                continue;
        }
        Message tick{window, message::kTimer, id, 0, nullptr};
        dispatch(tick);
    }
}

int64_t WindowSystem::nextTimerDelay() const {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> guard(lock);
    // Work queued during the pass asks for another pass at once. Posted messages are not counted
    // here, since post wakes the loop for each of them.
    if (!sends.empty() || !tasks.empty())
        return 0;
    // -1 stands for no timer, and an overdue one counts as 0. With timers 300 and 40 ms away the
    // result is 40.
    int64_t delay = -1;
    for (const Timer& timer : timers) {
        const int64_t left = std::max<int64_t>(timer.due - now, 0);
        if (delay < 0 || left < delay)
            delay = left;
    }
    return delay;
}

int WindowSystem::cancelAllOnGui(const std::string& title) {
    int cancelled = 0;
    // The ids are a snapshot, as cancelling may destroy windows. Each handler is looked up afresh,
    // because ending one dialog can end a later one too.
    for (WindowId window : findWindows(title)) {
        WindowHandler* handler = handlerOf(window);
        if (handler != nullptr && handler->cancelByLayer())
            ++cancelled;
    }
    return cancelled;
}

int WindowSystem::cancelAll(const std::string& title) {
    if (isGuiThread())
        return cancelAllOnGui(title);
    auto call = std::make_shared<SendCall>();
    // The task copies title and shares call, because the waiter may leave at the timeout while the
    // task is still queued.
    postTask([this, call, title] {
        const int cancelled = cancelAllOnGui(title);
        std::lock_guard<std::mutex> guard(lock);
        call->result = cancelled;
        call->done = true;
        replies.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    replies.wait_for(guard, std::chrono::milliseconds(kSendTimeoutMs), [&] { return call->done; });
    // After a timeout this is still the initial 0, even if the task cancels dialogs later.
    return static_cast<int>(call->result);
}

void WindowSystem::closeAllOnGui() {
    toolkit.closeAll();
    // The ids are copied under the lock, since cancelByLayer runs without it and may destroy
    // windows; one already gone has a null handler and is passed over.
    std::vector<WindowId> open;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : windows)
            open.push_back(entry.first);
    }
    for (WindowId window : open) {
        WindowHandler* handler = handlerOf(window);
        if (handler != nullptr)
            handler->cancelByLayer();
    }
}

void WindowSystem::enterClosingMode() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closingMode)
            return;
        // Set before the open dialogs are cancelled, so runModal refuses new ones from here on.
        closingMode = true;
        // Senders with an untaken message and modal callers whose task has not started return now;
        // dialogs already open are left to closeAllOnGui.
        replies.notify_all();
    }
    // Handlers run on the GUI thread only, so another thread queues the closing and returns
    // without waiting for it.
    if (isGuiThread())
        closeAllOnGui();
    else
        postTask([this] { closeAllOnGui(); });
}

bool WindowSystem::closing() const {
    std::lock_guard<std::mutex> guard(lock);
    return closingMode;
}

} // namespace platform::ui
