/*
 * Supplies the fallbacks for two optional hooks: a real sleep and a default instance replace empty
 * functions.
 */
#include "sysint/update/UpdateOptions.h"

#include <chrono>
#include <thread>

void UpdateOptions::pause(uint32_t ms) const {
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<QuillonInstance> UpdateOptions::connect() const {
    return quillon ? quillon() : std::make_unique<QuillonInstance>(QuillonInstance::Options{});
}
