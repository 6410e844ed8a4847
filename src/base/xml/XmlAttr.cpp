/*
 * Writes an attribute as text: the name goes out as it stands, only the value is encoded, and the
 * trailing blank parts it from the next attribute.
 */
#include "base/xml/XmlAttr.h"

#include "base/xml/XmlOutputOptions.h"

XmlAttr::XmlAttr(std::string name, std::string value, XmlNode* parent)
    : name(std::move(name)), value(std::move(value)), parent(parent) {}

std::string XmlAttr::getXml(const XmlOutputOptions* options) const {
    if (options == nullptr)
        return {};
    std::string xml = name;
    xml += '=';
    xml += options->quoteChar;
    xml += options->encode(value);
    xml += options->quoteChar;
    xml += ' ';
    return xml;
}
