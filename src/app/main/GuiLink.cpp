/*
 * Lets other threads use the window system and the application only as long as the link is not
 * cleared. Each use passes through call, which fetches the pointers and counts itself in under the
 * lock, runs outside the lock and then counts itself out.
 */
#include "app/main/GuiLink.h"

#include "app/api/DesktopApplication.h"
#include "platform/ui/WindowSystem.h"

using namespace platform::ui;

GuiLink::GuiLink(WindowSystem& system, DesktopApplication* app) : system(&system), app(app) {}

namespace {

// Leaves the link also when the call throws.
class Held {
public:
    explicit Held(std::function<void()> leave) : leave(std::move(leave)) {}
    ~Held() { leave(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::function<void()> leave;
};

} // namespace

bool GuiLink::enter(WindowSystem** gui, DesktopApplication** application) {
    std::lock_guard<std::mutex> guard(lock);
    if (system == nullptr)
        return false;
    *gui = system;
    *application = app;
    // Counted under the same lock that read the pointers. Otherwise clear could run in between and
    // report no call under way while one was about to use them.
    ++active;
    return true;
}

void GuiLink::leave() {
    std::lock_guard<std::mutex> guard(lock);
    --active;
}

bool GuiLink::call(const std::function<bool(WindowSystem&, DesktopApplication*)>& use) {
    WindowSystem* gui = nullptr;
    DesktopApplication* application = nullptr;
    if (!enter(&gui, &application))
        return false;
    // Built only after a successful enter, so each leave matches one enter.
    const Held held([this] { leave(); });
    return use(*gui, application);
}

bool GuiLink::withSystem(const std::function<void(WindowSystem&)>& use) {
    return call([&use](WindowSystem& gui, DesktopApplication*) {
        use(gui);
        return true;
    });
}

bool GuiLink::withApplication(const std::function<void(DesktopApplication&)>& use) {
    return call([&use](WindowSystem&, DesktopApplication* application) {
        if (application == nullptr)
            return false;
        use(*application);
        return true;
    });
}

void GuiLink::wake() {
    withSystem([](WindowSystem& gui) { gui.wake(); });
}

void GuiLink::post(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                   std::unique_ptr<MessagePayload> payload) {
    // The payload is moved only if the call runs; on a cleared link it is freed when post returns.
    withSystem([&](WindowSystem& gui) { gui.post(window, message, wParam, lParam, std::move(payload)); });
}

void GuiLink::quit(int code) {
    withSystem([code](WindowSystem& gui) { gui.quit(code); });
}

void GuiLink::onAlert(const Ezo& error) {
    withApplication([&error](DesktopApplication& application) { application.onAlert(error); });
}

bool GuiLink::clear() {
    std::lock_guard<std::mutex> guard(lock);
    system = nullptr;
    app = nullptr;
    // With one modal prompt still open active is 1 and the answer is false.
    return active == 0;
}
