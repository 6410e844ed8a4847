/*
 * Builds, searches and writes the node tree. Nodes are linked by raw pointers: appendChild hands a
 * child to its parent, and close(), which the destructor also calls, deletes the whole subtree.
 * For writing, getXml passes one string down through appendXml, which calls itself for the
 * children. The current indentation lives in the caller's options, so one options object must not
 * serve two writes at the same time.
 */
#include "base/xml/XmlNode.h"

#include "base/text/StringUtilities.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"
#include "base/xml/XmlOutputOptions.h"

#include <memory>

namespace {

void appendLineBreak(std::string& out, int depth) {
    out += "\r\n";
    // A negative depth counts as 0; cast to size_t it would ask for a huge number of tabs.
    out.append(depth > 0 ? static_cast<size_t>(depth) : 0, '\t');
}

} // namespace

XmlNode::~XmlNode() {
    close();
}

XmlNode* XmlNode::createNode(const char* name, const char* value) {
    auto* node = new XmlNode;
    node->name = name != nullptr ? name : "";
    node->value = value != nullptr ? value : "";
    return node;
}

XmlAttr* XmlNode::createAttribute(const char* name, const char* value) {
    return new XmlAttr(name != nullptr ? name : "", value != nullptr ? value : "");
}

XmlNode* XmlNode::appendChild(XmlNode* child) {
    if (child == nullptr)
        return nullptr;
    children.push_back(child); // first: if it throws, the caller still owns an unchanged child
    child->parent = this;
    child->document = document;
    return child;
}

XmlNode* XmlNode::appendChild(const char* name, const char* value) {
    // The unique_ptr deletes the new node if appending throws; it lets go only once the parent's
    // list holds the pointer.
    std::unique_ptr<XmlNode> child(createNode(name, value));
    appendChild(child.get());
    return child.release();
}

// Pointers obtained earlier from getChild, getAttribute and the like are invalid after this.
void XmlNode::close() {
    for (XmlNode* child : children)
        delete child;
    children.clear();
    for (XmlAttr* attribute : attributes)
        delete attribute;
    attributes.clear();
}

XmlAttr* XmlNode::getAttribute(const char* name) const {
    if (name == nullptr)
        return nullptr;
    const std::string wanted(name);
    for (XmlAttr* attribute : attributes) {
        if (compareNoCase(attribute->name, wanted) == 0)
            return attribute;
    }
    return nullptr;
}

const char* XmlNode::getAttributeValue(const char* name) const {
    const XmlAttr* attribute = getAttribute(name);
    return attribute != nullptr ? attribute->value.c_str() : nullptr;
}

XmlNode* XmlNode::getChild(const char* name) const {
    const std::vector<XmlNode*> found = findChildren(name);
    return found.empty() ? nullptr : found.front();
}

// The list is a copy, but the nodes in it still belong to this node.
std::vector<XmlNode*> XmlNode::getChildren() const {
    return children;
}

std::vector<XmlNode*> XmlNode::findChildren(const char* name) const {
    std::vector<XmlNode*> found;
    if (name == nullptr)
        return found;
    const std::string wanted(name);
    for (XmlNode* child : children) {
        if (compareNoCase(child->name, wanted) == 0)
            found.push_back(child);
    }
    return found;
}

std::vector<XmlAttr*> XmlNode::findAttributes(const char* /*name*/) const {
    return attributes;
}

std::string XmlNode::getXml(XmlOutputOptions* options) const {
    std::string out;
    if (options != nullptr)
        appendXml(out, *options);
    return out;
}

void XmlNode::appendXml(std::string& out, XmlOutputOptions& options) const {
    // No break before the first node: an XML declaration must open the document.
    if (options.newline && !out.empty())
        appendLineBreak(out, options.indentDepth);
    switch (type) {
    // A document adds no tag or indentation of its own, so its children are written at the current
    // depth.
    case Document:
        for (const XmlNode* child : children)
            child->appendXml(out, options);
        break;
    case ProcessingInstruction:
        out += "<?";
        out += name;
        appendAttributesXml(out, options);
        out += "?>";
        break;
    case Comment:
        // Comment and CDATA bodies go out unencoded, just as loadMarkedSection stores them
        // undecoded.
        out += "<!--" + value + "-->";
        break;
    case Cdata:
        out += "<![CDATA[" + value + "]]>";
        break;
    default:
        appendElementXml(out, options);
        break;
    }
}

void XmlNode::appendElementXml(std::string& out, XmlOutputOptions& options) const {
    out += '<';
    out += name;
    appendAttributesXml(out, options);
    if (children.empty() && value.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // Only an element with children is spread over lines. One with text alone stays on a single
    // line, so no line breaks get into its value.
    const bool indent = options.newline && !children.empty();
    if (indent)
        ++options.indentDepth;
    for (const XmlNode* child : children)
        child->appendXml(out, options);
    // The value follows all children, wherever the text stood when it was read: text x before a
    // child b is written after b.
    if (!value.empty()) {
        if (indent)
            appendLineBreak(out, options.indentDepth);
        out += options.encode(value);
    }
    if (indent) {
        // The closing tag lines up with the opening one: children at depth 1 put it at depth 0.
        // The decrement then restores the depth found on entry, which the next sibling relies on.
        appendLineBreak(out, options.indentDepth - 1);
        --options.indentDepth;
    }
    out += "</" + name + '>';
}

void XmlNode::appendAttributesXml(std::string& out, const XmlOutputOptions& options) const {
    // Parts the node's name from the first attribute; getXml ends each attribute with its own
    // blank.
    if (!attributes.empty())
        out += ' ';
    for (const XmlAttr* attribute : attributes)
        out += attribute->getXml(&options);
}
