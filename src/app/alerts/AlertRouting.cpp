/*
 * Sends an error to the log, to a tray balloon or to the alert window, according to a table of
 * codes. onAlert looks the code up and then logs, warns or goes on to showError, which tidies the
 * text and falls back to the log when no window opened. shows and reachesUser answer from the same
 * table without showing anything, so a change to how onAlert treats a route has to be repeated
 * there.
 */
#include "app/alerts/AlertRouting.h"

#include "app/api/NotificationIcon.h"
#include "app/dialogs/DlgAlert.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"

#include <cstdlib>
#include <string>

namespace {

constexpr unsigned kWarningTitle = 48019; // "Ambrel Warning"
constexpr const char* kShowDetail = "show";
constexpr const char* kMessageDetail = "message";

enum class Route { LogOnly, ShowWhenAsked, Balloon, Alert };

Route routeOf(uint32_t code) {
    switch (code) {
    case 1032001:
    case 1032051:
    case 1032067:
    case 5030010:
    case 5030015:
    case 5030017:
    case 5030027:
    case 5030028:
    case 5030037:
    case 5030038:
    case 5030039:
    case 5030107:
    case 5030126:
    case 5030132:
    case 5030136:
    case 5030164:
        return Route::LogOnly;
    case 5030004:
    case 5030008:
        return Route::ShowWhenAsked;
    case 5030111:
    case 5030175:
        return Route::Balloon;
    default:
        // Both ends count: 5030144 and 5030153 give a balloon, 5030154 gives an alert. A code that
        // is not listed, 0 included, is an alert, so a new error reaches the user unless it is
        // entered above.
        return code >= 5030144 && code <= 5030153 ? Route::Balloon : Route::Alert;
    }
}

// The line is written as text under the application's entry point name, whichever thread raised it.
void logOnly(const Ezo& error) {
    std::string text;
    formatEzoUserMessage(text, error, true);
    ScopedLock lock(Logger::getMutex());
    Logger* const logger = Logger::getInstance();
    if (logger->getMask() != 0 && logger->getLevel() >= LOG_LEVEL_ERROR)
        logger->print(LOG_LEVEL_ERROR, __FILE__, __LINE__, "Ambrel::onAlert", "%s", text.c_str());
}

} // namespace

AlertRouting::AlertRouting(NotificationIcon& tray, ShowAlert showAlert)
    : tray(tray), showAlert(std::move(showAlert)) {}

uint32_t AlertRouting::routingCode(const Ezo& error) {
    if (error.getCode() != 0)
        return error.getCode();
    // With code 0 the text decides: "5030111 Line busy" gives 5030111 and so a balloon, while a
    // text without a leading number gives 0 and so an alert.
    const std::string text = error.getUserMessage(false);
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

bool AlertRouting::reachesUser(uint32_t code) {
    const Route route = routeOf(code);
    return (route == Route::Alert || route == Route::Balloon) &&
           code != static_cast<uint32_t>(DlgAlert::kSilentCode);
}

bool AlertRouting::shows(const Ezo& error) {
    const uint32_t code = routingCode(error);
    // Has to match the test of the detail in onAlert, and comes first because reachesUser answers
    // false for this route.
    if (routeOf(code) == Route::ShowWhenAsked)
        return *error.getDetails().find(kShowDetail) != '\0';
    return reachesUser(code);
}

AlertRouting::ShowAlert AlertRouting::alertDialog(platform::ui::WindowSystem& system) {
    // The returned function keeps a reference to system, which therefore has to outlive it.
    return [&system](const Ezo& error) { return DlgAlert(system, error, true, 0, true).DoModal(); };
}

void AlertRouting::onAlert(Ezo& error) {
    switch (routeOf(routingCode(error))) {
    case Route::LogOnly:
        logOnly(error);
        return;
    case Route::Balloon:
        warn(error);
        return;
    case Route::ShowWhenAsked:
        if (*error.getDetails().find(kShowDetail) == '\0') {
            logOnly(error);
            return;
        }
        // The request is used up here; the same error handed in again would only be logged.
        error.getDetails().remove(kShowDetail);
        break;
    case Route::Alert:
        break;
    }
    if (error.getCode() == static_cast<uint32_t>(DlgAlert::kSilentCode)) {
        // The user's own cancel, or a load that gave way to another: nothing failed.
        LOG_INFO("Not reported: cancelled by the user or given way to another load (%u)",
                 static_cast<unsigned>(error.getCode()));
        return;
    }
    showError(error);
}

void AlertRouting::warn(const Ezo& error) {
    tray.showBalloon(NotificationIcon::kWarning, FormatResourceString(kWarningTitle),
                     error.getUserMessage(false));
    logOnly(error);
}

void AlertRouting::showError(const Ezo& error) {
    const uint32_t code = error.getCode();
    const std::string text = error.getUserMessage(false);
    int result = 0;
    if (text.empty()) {
        // An error without a user text is rebuilt from its code alone, and the text found that way
        // goes into the "message" detail.
        const Ezo bare(code);
        std::string shown = bare.getUserMessage(false);
        if (shown.empty())
            shown = bare.getUserMessage(true);
        result = showAlert(Ezo(code, kMessageDetail, shown));
    } else if (code != 0 && code == static_cast<uint32_t>(std::atoi(text.c_str()))) {
        // The text repeats its code: show what follows it. The blank or tab that ends the code
        // is the first of either; a blank further on would cut into the message.
        const size_t cut = text.find_first_of(" \t");
        // For code 5030200 and the text "5030200 Line lost", cut is 7 and the window gets "Line
        // lost". A text without a blank has nothing to strip, so the error goes as it is.
        result = cut == std::string::npos ? showAlert(error)
                                          : showAlert(Ezo(code, kMessageDetail, text.substr(cut + 1)));
    } else {
        result = showAlert(error);
    }
    // The window never opened (0, or -1 from a layer that could not open it).
    if (result <= 0)
        logOnly(error);
}
