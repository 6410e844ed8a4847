#include "app/dialogs/login/LoginMemory.h"

#include "base/text/StringUtilities.h"

#include <mutex>

namespace {

// The endpoint check is chosen by the Access Point each time, never carried over.
constexpr char kUnrememberedId[] = "probex";

struct Remembered {
    std::mutex lock;
    std::string userName;
    std::string mechanism;
};

Remembered& remembered() {
    static Remembered* values = new Remembered; // never destroyed: prompts may run during exit
    return *values;
}

} // namespace

std::string LoginMemory::userName() {
    std::lock_guard<std::mutex> guard(remembered().lock);
    return remembered().userName;
}

std::string LoginMemory::mechanism() {
    std::lock_guard<std::mutex> guard(remembered().lock);
    return remembered().mechanism;
}

void LoginMemory::remember(const std::string& userName, const std::string& mechanism) {
    std::lock_guard<std::mutex> guard(remembered().lock);
    remembered().userName = userName;
    if (compareNoCase(mechanism, kUnrememberedId) != 0)
        remembered().mechanism = mechanism;
}

void LoginMemory::forget() {
    std::lock_guard<std::mutex> guard(remembered().lock);
    remembered().userName.clear();
    remembered().mechanism.clear();
}
