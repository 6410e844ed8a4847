// The XML reader: a document read from the input, written out, and read again must write out the
// same text; and the entity table decodes what it encodes.
#include "FuzzSupport.h"

#include "base/xml/XmlDocument.h"
#include "base/xml/XmlEntities.h"
#include "base/xml/XmlOutputOptions.h"

#include "base/xml/XmlAttr.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string written(const XmlNode& node) {
    XmlOutputOptions options;
    return node.getXml(&options);
}

bool isNameText(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_:.-", c) != nullptr;
    });
}

// Names the writer can put out unchanged: elsewhere it writes names as they were read.
bool hasPlainNames(const XmlNode& node) {
    if (node.type == XmlNode::Element && !isNameText(node.name))
        return false;
    for (const XmlAttr* attribute : node.attributes)
        if (!isNameText(attribute->name))
            return false;
    return std::all_of(node.children.begin(), node.children.end(),
                       [](const XmlNode* child) { return hasPlainNames(*child); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    const char* const textEnd = text.c_str() + std::strlen(text.c_str());
    XmlDocument document;
    XmlParseInfo documentInfo;
    const char* end = document.load(text.c_str(), &documentInfo);
    FUZZ_CHECK(end == nullptr || (end >= text.c_str() && end <= textEnd));

    // The first element on its own, written out, read again and written out once more.
    XmlNode element;
    XmlParseInfo info;
    end = element.load(text.c_str(), &info);
    FUZZ_CHECK(end == nullptr || (end >= text.c_str() && end <= textEnd));
    if (end != nullptr && !info.errorOccurred && hasPlainNames(element)) {
        const std::string first = written(element);
        XmlNode again;
        XmlParseInfo againInfo;
        FUZZ_CHECK(again.load(first.c_str(), &againInfo) != nullptr && !againInfo.errorOccurred);
        FUZZ_CHECK(written(again) == first);
    }
    // Element after element, as a reader of a series of top-level elements goes: each step moves
    // forward, or stops on a closing tag that the reader must not take again.
    for (const char* at = text.c_str();;) {
        XmlNode next;
        const char* after = next.load(at, nullptr);
        if (after == nullptr || (after[0] == '<' && after[1] == '/'))
            break;
        FUZZ_CHECK(after > at && after <= textEnd);
        at = after;
    }
    const XmlEntities& entities = *XmlEntities::getDefault();
    FUZZ_CHECK(entities.decode(entities.encode(text.c_str()).c_str()) == text.c_str());
    return 0;
}
