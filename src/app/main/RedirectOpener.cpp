/*
 * Checks a redirect target and passes an accepted one to a shell-open function chosen at
 * construction, so the check is the same whichever function is used.
 */
#include "app/main/RedirectOpener.h"

#include "base/log/Logger.h"
#include "base/text/WebAddress.h"
#include "sysint/update/UpdateHelper.h"

namespace {

constexpr int kFirstStarted = 33; // ShellExecute's results above 32 mean started

} // namespace

RedirectOpener::RedirectOpener() : shellOpen(UpdateHelper::__ShellExecute) {}

// An empty function would make open() throw std::bad_function_call for a web address.
RedirectOpener::RedirectOpener(ShellOpen open) : shellOpen(std::move(open)) {}

bool RedirectOpener::open(const std::string& target) const {
    if (target.empty())
        return false;
    if (!isWebAddress(target)) {
        LOG_WARNING("Not opening the redirect target \"%s\": only http and https addresses are opened",
                    target.c_str());
        return false;
    }
    // A result of 33 gives true, 32 gives false.
    return shellOpen(nullptr, "open", target.c_str(), nullptr, nullptr, kShowNormal) >= kFirstStarted;
}
