/*
 * Decides whether start-up should hand over to an elevated copy, and afterwards whether this
 * process should quit. Both functions only judge and log; starting the copy falls between the two
 * calls, and its outcome is passed to the second.
 */
#include "app/startup/ElevationDecision.h"

#include "base/log/Logger.h"

#include <unistd.h>

namespace {

constexpr uint32_t kErrorCancelled = 1223;

} // namespace

std::optional<std::vector<std::string>> elevatedRelaunch(const ElevationIdentity& identity,
                                                         const FirstPassSwitches& switches,
                                                         const std::vector<std::string>& arguments) {
    // The failed query has to be handled first, because the next test reads the optional's value.
    if (!identity.elevated) {
        LOG_ERROR("Failed to get current instance elevated status. Details:%s",
                  identity.elevatedError.c_str());
        return std::nullopt;
    }
    if (*identity.elevated) {
        LOG_INFO("Running elevated: as root, with every right on this system");
        return std::nullopt;
    }
    if (switches.launcher || switches.noElevate)
        return std::nullopt;
    if (!identity.type) {
        LOG_ERROR("Failed to get current instance elevate type. Details:%s", identity.typeError.c_str());
        return std::nullopt;
    }
    if (*identity.type != platform::ElevationType::Limited)
        return std::nullopt;
    std::vector<std::string> relaunch;
    // Skips the program's path; the guard is needed because begin() + 1 on an empty list would
    // step past its end. {"prog", "a b"} becomes {"a b", "-noelevate"}.
    if (!arguments.empty())
        relaunch.assign(arguments.begin() + 1, arguments.end());
    relaunch.push_back("-noelevate");
    return relaunch;
}

bool relaunchEndsStartup(bool started, uint32_t error, const std::string& errorText) {
    if (started) {
        LOG_INFO("[Current] New instance running, I quit. [pid:%u]", static_cast<unsigned>(getpid()));
        return true;
    }
    // A declined prompt ends start-up just as a started copy does, so a refusal is not followed by
    // an unelevated run.
    if (error == kErrorCancelled) {
        LOG_INFO("User does not want to launch in elevated mode, quit");
        return true;
    }
    LOG_ERROR("Failed to relaunch. Details:%s", errorText.c_str());
    return false;
}
