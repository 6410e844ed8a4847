/*
 * Takes the copy of a new program that the upgrade installs, and translates each outcome of
 * SignedCopy::take into a log line and a bool. Only Taken yields true, so a caller may use the
 * copy's path only after that.
 */
#include "base/log/Logger.h"
#include "platform/files/LargestProgram.h"
#include "platform/files/Paths.h"
#include "platform/tls/SignedCopy.h"
#include "platform/tls/UpdateKey.h"
#include "quillon/program/ServiceUpgrade.h"

#include <cerrno>

bool service_upgrade_take(const char* file, const char* signatureFile, platform::SignedCopy* copy) {
    // Root's own folder: what is checked there is what gets installed, whatever the user does to
    // the files he named meanwhile.
    switch (copy->take(file, signatureFile != nullptr ? signatureFile : "", platform::updateKey(),
                       platform::Paths::stateFolder(), "quillon")) {
    case platform::SignedCopy::Outcome::Taken:
        return true;
    case platform::SignedCopy::Outcome::NoSignature:
        LOG_ERROR("UPGRADE: NO SIGNATURE OF THE NEW PROGRAM");
        return false;
    case platform::SignedCopy::Outcome::NoFolder:
        LOG_ERROR("UPGRADE: NO FOLDER FOR THE NEW PROGRAM (%d)", errno);
        return false;
    case platform::SignedCopy::Outcome::NotCopied:
        LOG_ERROR("UPGRADE: COULD NOT COPY THE NEW PROGRAM");
        return false;
    case platform::SignedCopy::Outcome::TooLarge:
        LOG_ERROR("UPGRADE: THE NEW PROGRAM IS LARGER THAN %llu BYTES",
                  static_cast<unsigned long long>(platform::kLargestProgramBytes));
        return false;
    // Leaves the switch for the refusal at the end, so a value that matches no case is refused as
    // well instead of passing as taken.
    case platform::SignedCopy::Outcome::NotSigned:
        break;
    }
    LOG_ERROR("UPGRADE: THE NEW PROGRAM IS NOT SIGNED WITH THE UPDATE KEY (REFUSED)");
    return false;
}
