/*
 * Sets the type of a new document and makes it its own document.
 */
#include "base/XmlDocument.h"

XmlDocument::XmlDocument() {
    type = Document;
    document = this;
}
