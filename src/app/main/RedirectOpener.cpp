#include "app/main/RedirectOpener.h"

#include "base/log/Logger.h"
#include "sysint/update/UpdateHelper.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr int kFirstStarted = 33; // ShellExecute's results above 32 mean started

bool hasPrefix(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

} // namespace

RedirectOpener::RedirectOpener() : shellOpen(UpdateHelper::__ShellExecute) {}

RedirectOpener::RedirectOpener(ShellOpen open) : shellOpen(std::move(open)) {}

bool RedirectOpener::isWebAddress(const std::string& target) {
    const size_t start = hasPrefix(target, "http://") ? 7 : hasPrefix(target, "https://") ? 8 : 0;
    if (start == 0 || target.size() == start)
        return false;
    for (char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool RedirectOpener::open(const std::string& target) const {
    if (target.empty())
        return false;
    if (!isWebAddress(target)) {
        LOG_WARNING("Not opening the redirect target \"%s\": only http and https addresses are opened",
                    target.c_str());
        return false;
    }
    return shellOpen(nullptr, "open", target.c_str(), nullptr, nullptr, kShowNormal) >= kFirstStarted;
}
