#include "app/startup/HandOffText.h"

#include "app/alerts/AlertRouting.h"
#include "base/ezo/Ezo.h"
#include "platform/system/EscapedText.h"
#include "session/SessionErrors.h"

#include <algorithm>
#include <cstdint>

// A link may come from a web page: its texts reach the terminal escaped.
std::string handOffLinkText(const Link& link) {
    return "the link to \"" + platform::escaped(link.conf) + "\" on " + platform::escaped(link.host) + ":" +
           std::to_string(link.port);
}

std::string handOffRefusalText(int result) {
    const uint32_t code = static_cast<uint32_t>(result);
    // A link waiting for its turn is given up when the running copy ends (its loader stops the
    // wait with 666), or it was gone before it answered.
    if (code == session::kLoadRunning || code == session::kLinkNoReply)
        return "the running instance ended before it loaded it";
    const Ezo error(code);
    const std::string message = error.getUserMessage(true);
    if (message.find("[$") == std::string::npos)
        return message;
    // Only the code comes back, not the figures its message names: the short text up to them,
    // and the running copy's own alert has them.
    std::string text = error.toString();
    text.erase(std::min(text.find("[$"), text.size()));
    if (const std::size_t colon = text.rfind(':'); colon != std::string::npos)
        text.erase(colon);
    while (!text.empty() && (text.back() == ' ' || text.back() == ',' || text.back() == '.'))
        text.pop_back();
    return text + " (the running instance shows the details)";
}

bool handOffRefusalShownThere(int result) {
    const uint32_t code = static_cast<uint32_t>(result);
    // The hand-off's own failures, and the refusals the running copy sends without a load of its
    // own (too many loader connections, a load given up); a failed load it showed as its alert
    // routing shows any error (a refused connection, say, goes only to its log; 666 nowhere).
    const bool handOff =
        code == session::kLinkTooLong || (code >= session::kLinkNoSocket && code <= session::kLinkBadReply);
    return !handOff && code != session::kLoaderConnectionRefused && code != session::kInternalError &&
           AlertRouting::reachesUser(code);
}

std::string handOffRefusedLine(const Link& link, int result) {
    return "the running instance did not take " + handOffLinkText(link) + ": " + handOffRefusalText(result);
}

std::string handOffWaitingLine(const Link& link) {
    return "the running instance has taken " + handOffLinkText(link) +
           " and not loaded it yet; waiting for it (it loads one link at a time)";
}

std::string handOffLoadedLine(const Link& link) {
    return "the running instance loaded " + handOffLinkText(link);
}
