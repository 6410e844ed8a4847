#pragma once

#include "platform/ui/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DesktopApplication;
class Ezo;
namespace platform::ui {
class WindowSystem;
}

// The one way the main dialog's threads (the session worker, the loader and the jobs they run)
// reach the GUI: the window system and the application object. Those threads may outlive both
// when they overran their bound at the end, so the end clears the link before it destroys
// anything; from then on every call here does nothing. Any thread.
class GuiLink {
public:
    GuiLink(platform::ui::WindowSystem& system, DesktopApplication* app);

    void wake();
    void post(platform::ui::WindowId window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0,
              std::unique_ptr<platform::ui::MessagePayload> payload = nullptr);
    void quit(int code);
    void onAlert(const Ezo& error);
    // Runs use with the window system (e.g. a modal prompt) and gives true; false once cleared or
    // without an application where one is asked for.
    bool withSystem(const std::function<void(platform::ui::WindowSystem&)>& use);
    bool withApplication(const std::function<void(DesktopApplication&)>& use);

    // No call begins after this. False when one is still under way: its thread then outlives
    // the end and the process must not free what that call uses.
    bool clear();

private:
    // A call holds the link from enter to leave, outside the lock: a modal prompt or an alert
    // window may take long, and clear must not wait for it.
    bool enter(platform::ui::WindowSystem** gui, DesktopApplication** application);
    void leave();
    // use's answer; false once cleared.
    bool call(const std::function<bool(platform::ui::WindowSystem&, DesktopApplication*)>& use);

    std::mutex lock;
    platform::ui::WindowSystem* system;
    DesktopApplication* app;
    int active = 0;
};
