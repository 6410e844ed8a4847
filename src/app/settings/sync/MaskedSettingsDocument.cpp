/*
 * Parses a settings document, overwrites the token values in the tree and prints the tree again,
 * so the result is newly serialised text and not a copy of the input.
 */
#include "app/settings/sync/MaskedSettingsDocument.h"

#include "base/xml/XmlAttr.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"
#include "base/xml/XmlParseInfo.h"

#include <cstring>

namespace {

void maskTrans(XmlNode& node) {
    const char* name = node.getAttributeValue("name");
    if (name != nullptr && std::strcmp(name, "mTrans") == 0)
        if (XmlAttr* value = node.getAttribute("value"))
            value->value = "***";
    // Settings lie below the container and can nest, so the whole tree is walked.
    for (XmlNode* child : node.children)
        maskTrans(*child);
}

} // namespace

std::string maskedSettingsDocument(const std::string& document) {
    XmlNode root;
    XmlParseInfo info;
    if (root.load(document.c_str(), &info) == nullptr)
        return "(" + std::to_string(document.size()) + " bytes that do not parse)";
    maskTrans(root);
    XmlOutputOptions options;
    return root.getXml(&options);
}
