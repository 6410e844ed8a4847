#include "session/config/ConfigText.h"

#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"

#include <cstdlib>

bool isTrueText(const char* value) {
    return value != nullptr && compareNoCase(value, "true") == 0;
}

const std::string* childText(const XmlNode& node, const char* name) {
    const XmlNode* child = node.getChild(name);
    return child != nullptr ? &child->value : nullptr;
}

long decimalValue(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}
