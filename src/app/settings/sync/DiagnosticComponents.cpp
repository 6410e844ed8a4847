/*
 * Translates between component numbers 0 to 2 and their names through one table, whose order must
 * match the numbering used by the log settings.
 */
#include "app/settings/sync/DiagnosticComponents.h"

#include <cstring>

namespace {

constexpr const char* kNames[] = {"Ambrel", "Probex", "Purgex"};

} // namespace

const char* diagnosticComponentName(int component) {
    return component >= 0 && component < 3 ? kNames[component] : nullptr;
}

int diagnosticComponentOf(const char* name) {
    for (int component = 0; component < 3; ++component)
        if (name != nullptr && std::strcmp(name, kNames[component]) == 0)
            return component;
    return -1;
}
