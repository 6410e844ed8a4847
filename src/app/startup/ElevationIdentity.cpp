/*
 * Queries the current process's elevation state and elevation type independently, so one can fail
 * while the other still gives a value.
 */
#include "app/startup/ElevationIdentity.h"

#include "base/system/CPriviledgeSeries.h"
#include "platform/system/Text.h"

#include <unistd.h>

namespace {

// Text that cannot be converted becomes an empty string; the failure then shows only in the empty
// optional.
std::string textOf(const std::u16string& errors) {
    return platform::utf16ToAnsi(errors).value_or(std::string());
}

} // namespace

ElevationIdentity currentElevationIdentity() {
    CPriviledgeSeries privileges;
    ElevationIdentity identity;
    std::u16string errors;
    bool elevated = false;
    if (privileges.IsElevated(getpid(), &elevated, &errors))
        identity.elevated = elevated;
    else
        identity.elevatedError = textOf(errors);
    // Without this, text left by the first query could end up in typeError.
    errors.clear();
    platform::ElevationType type = platform::ElevationType::Default;
    if (privileges.GetElevationType(getpid(), &type, &errors))
        identity.type = type;
    else
        identity.typeError = textOf(errors);
    return identity;
}
