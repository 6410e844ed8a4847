/*
 * Fetches the platform's message for an error code, trims its end and appends the number, so a
 * message "Denied.\r\n" for 5 becomes "Denied. [5]".
 */
#include "base/text/SystemErrorText.h"

#include "platform/system/SystemError.h"

std::string systemErrorText(uint32_t code) {
    std::string text;
    return systemErrorText(text, code);
}

std::string& systemErrorText(std::string& out, uint32_t code) {
    out = platform::windowsErrorMessage(code);
    const size_t end = out.find_last_not_of(" \r\n");
    out.erase(end == std::string::npos ? 0 : end + 1);
    if (out.empty()) {
        out = std::to_string(code);
    } else {
        out += " [" + std::to_string(code) + "]";
    }
    return out;
}
