#pragma once

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"

#include <exception>

// Runs one step of an unload. The teardown never fails as a whole: a step that throws is logged
// and the next one runs. Only the code is logged, as details may carry a user's values.
template <typename Step> void runTeardownStep(const char* what, Step&& step) noexcept {
    try {
        step();
    } catch (const Ezo& error) {
        LOG_AT(2, "Unload: %s failed, error %u", what, error.getCode());
    } catch (const std::exception& error) {
        LOG_AT(2, "Unload: %s failed: %s", what, error.what());
    }
}
