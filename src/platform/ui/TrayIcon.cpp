/*
 * Keeps the wanted state of the tray icon under a lock and hands copies of it to the back-end on
 * the GUI thread. Each change edits the shared state and then calls publish, which queues at most
 * one task at a time. Mouse events go the other way: they are posted to the owner window recorded
 * by add.
 */
#include "platform/ui/TrayIcon.h"

#include "platform/system/Text.h"
#include "platform/ui/Backend.h"
#include "platform/ui/WindowSystem.h"

namespace platform::ui {

TrayIcon::TrayIcon(WindowSystem& system) : system(system), shared(std::make_shared<Shared>()) {}

TrayIcon::~TrayIcon() {
    remove();
}

void TrayIcon::publish() {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->published)
            return;
        shared->published = true;
    }
    // The task holds the shared state and the window system, not this object, so the removal
    // queued by the destructor can run after the object is gone.
    std::shared_ptr<Shared> state = shared;
    WindowSystem& target = system;
    system.postTask([state, &target] {
        TrayState snapshot;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Cleared in the same locked step as the copy: a change made later queues a new task,
            // so none is missed.
            state->published = false;
            snapshot = state->current;
        }
        target.backend().trayChanged(snapshot);
    });
}

bool TrayIcon::add(WindowId owner, uint32_t callbackMessage) {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // Without a picture the icon stays hidden, so setIcon has to come before add.
        if (shared->current.iconId == 0)
            return false;
        shared->current.shown = true;
        shared->current.owner = owner;
        shared->current.callbackMessage = callbackMessage;
    }
    publish();
    return true;
}

void TrayIcon::remove() {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->current.shown)
            return;
        shared->current.shown = false;
    }
    publish();
}

bool TrayIcon::setIcon(int iconId) {
    if (iconId == 0)
        return false;
    bool shown = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->current.iconId = iconId;
        shown = shared->current.shown;
    }
    if (shown)
        publish();
    return true;
}

void TrayIcon::setTooltip(const std::string& text) {
    bool shown = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->current.tooltip = cutUtf8(text, kTooltipBytes);
        shown = shared->current.shown;
    }
    if (shown)
        publish();
}

bool TrayIcon::showBalloon(uint32_t infoFlags, const std::string& title, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->current.shown)
            return false;
        shared->current.balloonFlags = infoFlags;
        shared->current.balloonTitle = cutUtf8(title, kBalloonTitleBytes);
        shared->current.balloonText = cutUtf8(text, kBalloonTextBytes);
        shared->current.balloonTimeoutMs = kBalloonTimeoutMs;
        // The count rises even when the texts are the same, so a repeated balloon still changes
        // the state. Two balloons before the task runs reach the back-end as one state: the
        // second's texts, and a count higher by 2.
        ++shared->current.balloonCount;
    }
    publish();
    return true;
}

TrayState TrayIcon::state() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->current;
}

void TrayIcon::mouseEvent(uint32_t mouseMessage) {
    WindowId owner = 0;
    uint32_t callback = 0;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->current.shown)
            return;
        owner = shared->current.owner;
        callback = shared->current.callbackMessage;
    }
    // Posted after the lock is released, from copies, so a remove on another thread cannot mix old
    // and new values.
    system.post(owner, callback, kIconId, static_cast<intptr_t>(mouseMessage));
}

void TrayIcon::hostRestarted() {
    bool shown = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shown = shared->current.shown;
    }
    if (shown)
        publish();
}

} // namespace platform::ui
