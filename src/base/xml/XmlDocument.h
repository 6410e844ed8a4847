#pragma once

#include "base/xml/XmlNode.h"
#include "base/xml/XmlParseInfo.h"

// Root of a document built in memory: a node of kind Document that is its own document, whose
// children are the document's items. A new document has no XML declaration.
class XmlDocument : public XmlNode {
public:
    XmlDocument();

    XmlParseInfo parseInfo; // default settings
};
