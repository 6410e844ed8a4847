/*
 * Fills the shared error record of a parse, with one atomic flag deciding which call may write it.
 */
#include "base/xml/XmlParseInfo.h"

#include "base/xml/XmlEntities.h"

XmlParseInfo::XmlParseInfo() : entities(XmlEntities::getDefault()) {}

bool XmlParseInfo::recordError(const char* position, int code, std::string text) {
    bool expected = false;
    if (!errorOccurred.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return false;
    // The flag is already true here, so a thread that sees it set may still find these fields
    // unwritten.
    errorPosition = position;
    errorCode = code;
    errorText = std::move(text);
    return true;
}

XmlParseInfo* XmlParseInfo::getDefault() {
    static XmlParseInfo* info = new XmlParseInfo;
    return info;
}
