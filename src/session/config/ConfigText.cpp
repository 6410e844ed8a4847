/*
 * Holds the small readers for flags, child text, numbers and ports that the configuration parsers
 * share.
 */
#include "session/config/ConfigText.h"

#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"
#include "session/SessionErrors.h"

#include <cstdlib>

bool isTrueText(const char* value) {
    return value != nullptr && compareNoCase(value, "true") == 0;
}

const std::string* childText(const XmlNode& node, const char* name) {
    const XmlNode* child = node.getChild(name);
    // Points into the child node, so it must not outlive the document tree.
    return child != nullptr ? &child->value : nullptr;
}

long decimalValue(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

uint16_t documentPort(const std::string& text, const char* name) {
    const std::optional<uint16_t> port = decimalPort(text);
    // The error carries the element's name, not the refused text.
    if (!port)
        throw Ezo(session::kInvalidConfigurationFormat, "parameter", name);
    return *port;
}
