#pragma once

#include <string>

class XmlNode;
struct XmlOutputOptions;

// One attribute of an element or processing instruction; owned by the node whose list holds it.
class XmlAttr {
public:
    XmlAttr() = default;
    XmlAttr(std::string name, std::string value, XmlNode* parent = nullptr);

    // name="value" followed by one blank; "" without options.
    std::string getXml(const XmlOutputOptions* options) const;

    std::string name;
    std::string value;
    XmlNode* parent = nullptr;
};
