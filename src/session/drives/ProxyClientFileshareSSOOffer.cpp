/*
 * Asks the user, after a drive's sign-on was refused, whether the single sign-on credentials
 * should be cleared, and on a yes has that done through the server's tunnel helper. The question
 * comes first, so a missing server or helper is noticed only after the user has agreed. The caller
 * gets nothing back; the outcome goes to the log.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/hub/ProxyClient.h"

namespace {

constexpr unsigned kTextClearSSOCredentials = 48150;
constexpr uint32_t kYesNoQuestion = 0x24; // MB_YESNO | MB_ICONQUESTION
constexpr int kYes = 6;                   // IDYES

} // namespace

void ProxyClient::offerToClearFileshareSSO(const CMapDriveExecute& record, const char* mode,
                                           ServerEntry* server) {
    const int answer = services.app->dialogs().messageBox(FormatResourceString(kTextClearSSOCredentials),
                                                          services.app->productName(), kYesNoQuestion);
    if (answer != kYes) {
        LOG_INFO("User chose to not clear SSO credentials");
        return;
    }
    if (server == nullptr || !server->helper) {
        LOG_INFO("%s Invalid listener or tunnel helper. Could not clear fileshare SSO credentials", mode);
        return;
    }
    // The domain comes from the record itself, so it is the one this drive was asked for with.
    const std::string domain = wideToUtf8String(drive_text::read(record.ssoDomain).c_str());
    const bool cleared = clearFileshareSSOUserset(server, domain, static_cast<int>(record.ssoFlags));
    LOG_INFO("%s **The specified network password is not correct. Clear fileshare SSO credentials: %s", mode,
             cleared ? "success" : "failed");
}
