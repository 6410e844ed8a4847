/*
 * Parses the configuration text into a tree of its own, masks the password attributes there and
 * writes that tree out, so the caller's text stays unchanged.
 */
#include "session/config/ConfigDump.h"

#include "base/text/StringUtilities.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"
#include "base/xml/XmlParseInfo.h"

namespace {

void maskPasswords(XmlNode& node) {
    for (XmlAttr* attribute : node.attributes) {
        if (compareNoCase(attribute->name, "password") == 0)
            attribute->value = kMaskedPassword;
    }
    for (XmlNode* child : node.children)
        maskPasswords(*child);
}

} // namespace

std::string maskedConfigurationText(const char* text) {
    XmlNode root;
    if (text == nullptr || root.load(text, XmlParseInfo::getDefault()) == nullptr)
        return {};
    // Has to come before getXml, which writes the attribute values as they stand.
    maskPasswords(root);
    XmlOutputOptions options;
    options.newline = true;
    return root.getXml(&options);
}
