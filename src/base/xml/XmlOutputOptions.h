#pragma once

#include "base/xml/XmlEntities.h"

#include <string>

// Options of XmlNode::getXml. The defaults are those of the settings writer: one line, values
// entity-encoded with the default table, attribute values in double quotes.
struct XmlOutputOptions {
    bool newline = false; // each node on its own line, indented by indentDepth tabs
    bool encodeEntities = true;
    char quoteChar = '"';
    XmlEntities* entities = XmlEntities::getDefault();
    int indentDepth = 0;

    std::string encode(const std::string& text) const {
        return encodeEntities && entities != nullptr ? entities->encode(text.c_str()) : text;
    }
};
