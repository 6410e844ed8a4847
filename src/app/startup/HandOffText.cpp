#include "app/startup/HandOffText.h"

#include "base/ezo/Ezo.h"
#include "platform/system/EscapedText.h"
#include "session/SessionErrors.h"

#include <algorithm>
#include <cstdint>

namespace {

// A link may come from a web page: its texts reach the terminal escaped.
std::string linkText(const Link& link) {
    return "the link to \"" + platform::escaped(link.conf) + "\" on " + platform::escaped(link.host) + ":" +
           std::to_string(link.port);
}

} // namespace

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

std::string handOffRefusedLine(const Link& link, int result) {
    return "the running instance did not take " + linkText(link) + ": " + handOffRefusalText(result);
}

std::string handOffWaitingLine(const Link& link) {
    return "the running instance has taken " + linkText(link) +
           " and not loaded it yet; waiting for it (it loads one link at a time)";
}
