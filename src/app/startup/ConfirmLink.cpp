/*
 * Builds the question about loading a link's configuration and turns the message box's answer into
 * a bool.
 */
#include "app/startup/ConfirmLink.h"

#include "app/startup/StartupActions.h"
#include "app/startup/StartupStrings.h"
#include "base/ezo/ResourceStrings.h"

namespace {} // namespace

std::string confirmLinkText(const std::string& host, uint16_t port, const std::string& conf) {
    std::string text = "Do you want to load and start the tunnel configuration \"";
    text += conf;
    text += "\" from \"";
    text += host;
    // The port appears only when it differs from the default: a non-default port 9000 is shown as
    // host:9000.
    if (port != Link::kDefaultPort)
        text += ":" + std::to_string(port);
    text += "\"?";
    return text;
}

std::string confirmLinkCaption() {
    return FormatResourceString(kProductNameText);
}

// Any answer other than OK counts as a refusal.
bool confirmLink(const Link& link, StartupActions& actions) {
    return actions.messageBox(confirmLinkText(link.host, link.port, link.conf), confirmLinkCaption(),
                              kMessageBoxOkCancel | kMessageBoxIconWarning) == kMessageBoxAnswerOk;
}
