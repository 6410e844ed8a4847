/*
 * Rewrites "[portN]" placeholders in command texts in two passes. The first pass puts the used
 * port in place of each placeholder that names a changed port, and moves the remote-desktop port
 * along when it equals the configured one. The second strips the wrapping from the placeholders
 * that are left, so a port without a change appears as its plain number.
 */
#include "session/commands/PortPlaceholders.h"

#include "base/log/Logger.h"

#include <string>

namespace {

// Only texts shorter than this are looked at.
constexpr size_t kLongestText = 511;

void applyChange(std::string& text, const PortChange& change, bool startup, RdpSSOInfo* rdp) {
    const std::string placeholder = "[port" + std::to_string(change.configuredPort) + "]";
    const std::string used = std::to_string(change.usedPort);
    // The search resumes behind the inserted digits, so replaced text is not scanned again. With
    // 8080 changed to 9090, "host:[port8080]" becomes "host:9090".
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), used);
        at += used.size();
        if (rdp == nullptr || rdp->port != change.configuredPort)
            continue;
        rdp->port = change.usedPort;
        LOG_INFO("%s--Port change found. Updated RDP SSO port before generating config file. From %u to %u",
                 startup ? "[Startup command]" : "[Shutdown command]",
                 static_cast<unsigned>(change.configuredPort), static_cast<unsigned>(change.usedPort));
    }
}

// "[port" and the next "]" after it go; what stands between them stays.
void unwrapPlaceholders(std::string& text) {
    for (size_t at = text.find("[port"); at != std::string::npos; at = text.find("[port", at)) {
        const size_t close = text.find(']', at + 5);
        if (close == std::string::npos)
            return;
        // The bracket goes first because erasing at the front would shift close.
        text.erase(close, 1);
        text.erase(at, 5);
    }
}

} // namespace

void replacePortPlaceholders(std::list<CommandEntry>& commands, bool startup,
                             const std::list<PortChange>& changes, RdpSSOInfo* rdp) {
    for (const PortChange& change : changes) {
        for (CommandEntry& command : commands) {
            if (command.text.size() <= kLongestText)
                applyChange(command.text, change, startup, rdp);
        }
    }
    // Must follow all changes: applyChange finds placeholders by their brackets.
    for (CommandEntry& command : commands) {
        if (command.text.size() <= kLongestText)
            unwrapPlaceholders(command.text);
    }
}
