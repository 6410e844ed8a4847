#pragma once

#include "platform/ui/Message.h"
#include "platform/ui/UiConstants.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::ui {

class Backend;
class WindowHandler;

// The dialog layer's core, in place of the desktop toolkit's window manager and message queue.
// One GUI thread owns every window and runs every handler; other threads reach it through our
// own locked queue (post, send, invoke), and the back-end only carries the wake-up. Timers run
// on platform::Clock, so tests can drive them by hand. The application's window-message interface
// maps onto post, send, take, dispatch and findWindows.
class WindowSystem {
public:
    // Posted messages waiting at most; a post beyond fails and frees its payload, as the desktop
    // toolkit refuses posts to a full queue.
    static constexpr size_t kQueueBound = 10000;
    // How long send from another thread waits for the GUI thread by default.
    static constexpr int kSendTimeoutMs = 30000;

    // The calling thread becomes the GUI thread.
    explicit WindowSystem(Backend& backend);
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    Backend& backend() { return toolkit; }
    // Moves the GUI role to the calling thread (before any window exists).
    void adoptGuiThread();
    bool isGuiThread() const;

    // Windows. Created and destroyed on the GUI thread; the handler must outlive its window.
    WindowId createWindow(WindowHandler& handler, const std::string& title);
    // Drops the window's pending messages (their payloads freed) and timers.
    void destroyWindow(WindowId window);
    bool isWindow(WindowId window) const;
    void setTitle(WindowId window, const std::string& title);
    std::string title(WindowId window) const;
    // Windows whose title is exactly title, in creation order. Any thread.
    std::vector<WindowId> findWindows(const std::string& title) const;
    // A process-wide number for a name, the same for every call with that name; 0 when the range
    // is used up.
    uint32_t registerMessage(const std::string& name);

    // Queues a message for the window's handler; any thread. False (payload freed) for no window
    // or a full queue. A payload whose window is gone when it would be delivered is freed.
    bool post(WindowId window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0,
              std::unique_ptr<MessagePayload> payload = nullptr);
    // Runs the window's handler on the GUI thread and gives its result; from another thread it
    // waits at most timeoutMs. Empty when there is no window, the wait timed out or closing mode
    // began before the GUI thread took the message.
    std::optional<intptr_t> send(WindowId window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0,
                                 int timeoutMs = kSendTimeoutMs);
    // The calling thread's pending posted messages for window (0: any of its windows). Only the GUI
    // thread has windows; elsewhere nothing is pending.
    bool peek(WindowId window) const;
    // Removes the next such message into out; false when none.
    bool take(WindowId window, Message& out);
    // Hands a message to its window's handler (GUI thread); 0 when the window is gone.
    intptr_t dispatch(Message& message);

    // Runs task on the GUI thread at the next pass of its loop; any thread.
    void postTask(std::function<void()> task);
    // Runs open on the GUI thread and blocks the caller until open's finish is called: on the GUI
    // thread in a nested loop, elsewhere on a wait. False when closing mode came first (open
    // never ran). Once open has run, the caller stays blocked until finish: the modal window it opened
    // must end in closing mode.
    bool runModal(const std::function<void(std::function<void()> finish)>& open);

    // The GUI thread's message loop: returns quit's code.
    int run();
    // Ends run() and every nested loop; any thread.
    void quit(int code);
    bool quitRequested() const;
    // A nested loop on the GUI thread until done() holds or quit is called.
    void runUntil(const std::function<bool()>& done);
    // For back-ends, GUI thread: delivers sent messages, tasks, due timers and the posted
    // messages queued so far. Returns the milliseconds until the next timer is due, -1 for none.
    int64_t processPending();
    // Makes the loop run a pass; any thread.
    void wake();
    // Loop passes so far; tests read it to see that an idle loop does not spin.
    uint64_t passes() const;

    // A kTimer message (wParam timerId) to the window every periodMs on platform::Clock; setting
    // an existing timer again restarts it. GUI thread.
    void setTimer(WindowId window, uintptr_t timerId, int64_t periodMs);
    void killTimer(WindowId window, uintptr_t timerId);

    // Ends every open dialog titled title with IDCANCEL; gives how many. Any thread (from
    // another thread it waits for the GUI thread like send).
    int cancelAll(const std::string& title);
    // Closing mode, for good: open dialogs end with IDCANCEL, every later modal call answers
    // cancel at once, and waiting senders are released. Any thread.
    void enterClosingMode();
    bool closing() const;

private:
    struct Window;
    struct Timer;
    struct SendCall;
    struct ModalCall;

    void deliverSend(const std::shared_ptr<SendCall>& call);
    void runDueTimers();
    int64_t nextTimerDelay() const;
    int cancelAllOnGui(const std::string& title);
    void closeAllOnGui();
    WindowHandler* handlerOf(WindowId window) const;

    Backend& toolkit;
    mutable std::mutex lock;
    // Woken by every finished send or modal call and by closing mode.
    std::condition_variable replies;
    std::thread::id guiThread;
    std::map<WindowId, std::unique_ptr<Window>> windows;
    WindowId nextWindow = 0x1000;
    std::map<std::string, uint32_t> registered;
    std::deque<Message> posted;
    // Unbounded, but each entry has a waiting thread behind it, so there are no more than threads.
    std::deque<std::shared_ptr<SendCall>> sends;
    // Unbounded; filled by threads waiting on a modal call or cancelAll (one each), by dialogs
    // opening and ending (one each) and by the tray icon (one at a time), never by a flow of data.
    std::deque<std::function<void()>> tasks;
    std::vector<Timer> timers;
    bool quitting = false;
    int quitCode = 0;
    bool closingMode = false;
    uint64_t passCount = 0;
};

} // namespace platform::ui
