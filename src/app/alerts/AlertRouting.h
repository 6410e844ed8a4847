#pragma once

#include <cstdint>
#include <functional>

class Ezo;
class NotificationIcon;
namespace platform::ui {
class WindowSystem;
}

// Where an error raised anywhere in the program ends up: only the log, a warning balloon at the
// tray icon, or the alert window (which applies its own suppression on top). The application
// object's onAlert hands every error to it; it runs on the caller's thread and blocks it while
// an alert window is open.
class AlertRouting {
public:
    // Shows an alert window for the error and gives its result; 0 or less: nothing was shown.
    using ShowAlert = std::function<int(const Ezo& error)>;

    AlertRouting(NotificationIcon& tray, ShowAlert showAlert);

    // May remove the error's "show" detail.
    void onAlert(Ezo& error);

    // The code a table row is looked up by: the error's own, or for code 0 the number its user
    // message starts with.
    static uint32_t routingCode(const Ezo& error);
    // Whether an error of the code, without a "show" detail, reaches the user (a window or a
    // balloon) rather than only the log.
    static bool reachesUser(uint32_t code);
    // Whether onAlert shows that error to the user (a window or a balloon), its "show" detail
    // counted.
    static bool shows(const Ezo& error);
    // The alert window with the code appended and "Do not show again", without parent.
    static ShowAlert alertDialog(platform::ui::WindowSystem& system);

private:
    void showError(const Ezo& error);
    void warn(const Ezo& error);

    NotificationIcon& tray;
    ShowAlert showAlert;
};
