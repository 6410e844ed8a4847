/*
 * Points document at the node itself, so appended children inherit it.
 */
#include "base/xml/XmlDocument.h"

XmlDocument::XmlDocument() {
    type = Document;
    document = this;
}
