#pragma once

#include <string>
#include <vector>

class XmlAttr;
class XmlDocument;
class XmlParseInfo;
struct XmlOutputOptions;

// A node of a small, forgiving XML tree for NUL-terminated UTF-8 text. Not a validating parser: no
// DTD, namespaces or character references; five named entities; some malformed input is tolerated.
// A node owns its children and attributes.
class XmlNode {
public:
    enum Type : int { Element = 0, ProcessingInstruction = 1, Comment = 2, Cdata = 3, Document = 4 };

    XmlNode() = default;
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;
    virtual ~XmlNode();

    // Null name or value stand for empty text.
    static XmlNode* createNode(const char* name, const char* value);
    static XmlAttr* createAttribute(const char* name, const char* value);
    // Takes ownership of the child and gives it this node as parent and this node's document.
    XmlNode* appendChild(XmlNode* child);
    XmlNode* appendChild(const char* name, const char* value);
    // Deletes children and attributes; name and value stay.
    void close();

    // Names compare without regard to ASCII case.
    XmlAttr* getAttribute(const char* name) const;
    const char* getAttributeValue(const char* name) const; // null when there is no such attribute
    XmlNode* getChild(const char* name) const;
    std::vector<XmlNode*> getChildren() const;
    std::vector<XmlNode*> findChildren(const char* name) const;
    // Every attribute of the node, in order (callers pick the ones they want); the node keeps them.
    std::vector<XmlAttr*> findAttributes(const char* name) const;

    // Replaces the children and attributes with the first element of the text. Returns the position
    // just after what was consumed, or null when no element follows or the text is not usable. Never
    // reads past the text's NUL. A null info means the process-wide default record.
    const char* load(const char* xml, XmlParseInfo* info);
    // The node and its subtree as text; "" without options.
    std::string getXml(XmlOutputOptions* options) const;

    std::string name;
    std::string value;
    XmlNode* parent = nullptr;
    std::vector<XmlNode*> children;
    std::vector<XmlAttr*> attributes;
    int type = Element;
    XmlDocument* document = nullptr;

private:
    // Reading (XmlNodeLoad.cpp).
    const char* loadAt(const char* xml, XmlParseInfo* info, int depth);
    const char* loadSpecialItem(const char* at, XmlParseInfo* info, bool& returnNow);
    const char* loadProcessingInstruction(const char* at, XmlParseInfo* info);
    const char* loadMarkedSection(const char* at, const char* open, const char* close, int kind,
                                  const char* kindName);
    const char* loadAttributes(const char* at, const char* limit, XmlParseInfo* info);
    const char* loadText(const char* at, const XmlParseInfo* info);
    const char* loadChildren(const char* at, XmlParseInfo* info, int depth);
    const char* loadClosingTag(const char* at, XmlParseInfo* info, bool& closed);

    // Writing.
    void appendXml(std::string& out, XmlOutputOptions& options) const;
    void appendElementXml(std::string& out, XmlOutputOptions& options) const;
    void appendAttributesXml(std::string& out, const XmlOutputOptions& options) const;
};
