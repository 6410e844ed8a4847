// The reader of XmlNode. Every scan stops at the text's terminating NUL; a construct that is still
// open there fails the load (or, for an element's content, ends it) and nothing past it is read.
#include "base/text/CharClass.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"
#include "base/xml/XmlEntities.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlParseInfo.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>

namespace {

// Deeper than any real document, shallow enough that hostile nesting cannot exhaust the stack.
constexpr int maxDepth = 256;

bool isBlank(const std::string& text) {
    for (char c : text) {
        if (!isAsciiSpace(c))
            return false;
    }
    return true;
}

// A null limit means only the NUL ends the scan.
const char* skipSpace(const char* p, const char* limit = nullptr) {
    while (p != limit && isAsciiSpace(*p))
        ++p;
    return p;
}

// The first character of `set` at or after p, else the limit or the terminating NUL.
const char* findFirstOf(const char* p, const char* set, const char* limit = nullptr) {
    while (p != limit && *p != '\0' && std::strchr(set, *p) == nullptr)
        ++p;
    return p;
}

bool hasPrefixNoCase(const char* p, const char* prefix) {
    // strncasecmp stops at p's NUL, which never matches a prefix character.
    return strncasecmp(p, prefix, std::strlen(prefix)) == 0;
}

const char* scanNoCase(const char* p, const char* terminator) {
    for (; *p != '\0'; ++p) {
        if (hasPrefixNoCase(p, terminator))
            return p;
    }
    return nullptr;
}

// Takes [start, end) into target: trimmed when asked, escape characters resolved, entities
// decoded. An empty range leaves target as it was.
void takeValue(std::string& target, const char* start, const char* end, const XmlParseInfo& info) {
    if (info.trimValue) {
        start = skipSpace(start, end);
        while (end > start && isAsciiSpace(end[-1]))
            --end;
    }
    if (start >= end)
        return;
    std::string text;
    if (info.escapeChar == '\0') {
        text.assign(start, end);
    } else {
        for (const char* p = start; p < end; ++p) {
            // An escape character as the range's last character has nothing to escape.
            if (*p == info.escapeChar && ++p == end)
                break;
            text += *p;
        }
    }
    target = info.decodeEntities && info.entities != nullptr ? info.entities->decode(text.c_str()) : text;
}

} // namespace

const char* XmlNode::load(const char* xml, XmlParseInfo* info) {
    if (xml == nullptr) {
        close();
        return nullptr;
    }
    return loadAt(xml, info != nullptr ? info : XmlParseInfo::getDefault(), 0);
}

const char* XmlNode::loadAt(const char* xml, XmlParseInfo* info, int depth) {
    close();
    const char* p = xml;
    // Processing instructions, comments and CDATA sections before the element; text between them
    // is not markup and is passed over.
    for (;;) {
        p = findFirstOf(p, "<");
        if (*p == '\0')
            return nullptr;
        if (p[1] == '/')
            return p; // the end of the caller's content
        bool returnNow = false;
        const char* next = loadSpecialItem(p, info, returnNow);
        if (next == nullptr || returnNow)
            return next;
        if (next == p)
            break;
        p = next;
    }
    // Only an element that starts here counts: the closing tag of the deepest one is found at
    // the next depth.
    if (depth > maxDepth)
        return nullptr;
    // The same blanks end the name as in the closing tag, or the element could never be closed.
    const char* nameEnd = findFirstOf(p + 1, " />\t\r\n\v\f");
    if (*nameEnd == '\0')
        return nullptr;
    name.assign(p + 1, nameEnd);
    p = loadAttributes(nameEnd, nullptr, info);
    if (p == nullptr)
        return nullptr;
    if (*p == '/') {
        if (p[1] == '>')
            return p + 2;
        info->recordError(p + 1, 1, "Element must be closed.");
        return nullptr;
    }
    return loadChildren(loadText(p + 1, info), info, depth);
}

// Returns `at` when no special item starts there, null when one is not terminated, else the
// position after it. returnNow asks the caller to stop: a comment or CDATA section inside an
// element belongs to that element, and this node stays nameless.
const char* XmlNode::loadSpecialItem(const char* at, XmlParseInfo* info, bool& returnNow) {
    if (hasPrefixNoCase(at, "<?"))
        return loadProcessingInstruction(at, info);
    const char* next = at;
    if (hasPrefixNoCase(at, "<!--"))
        next = loadMarkedSection(at, "<!--", "-->", Comment, "#COMMENT");
    else if (hasPrefixNoCase(at, "<![CDATA["))
        next = loadMarkedSection(at, "<![CDATA[", "]]>", Cdata, "#CDATA");
    returnNow = next != at && parent != nullptr && parent->type != Document;
    return next;
}

const char* XmlNode::loadProcessingInstruction(const char* at, XmlParseInfo* info) {
    const char* end = scanNoCase(at + 2, "?>");
    if (end == nullptr)
        return nullptr;
    if (document == nullptr)
        return end + 2;
    auto item = std::make_unique<XmlNode>();
    item->type = ProcessingInstruction;
    // Stops at the '?' of "?>" at the latest.
    const char* nameEnd = findFirstOf(at + 2, " ?>");
    item->name.assign(at + 2, nameEnd);
    if (item->loadAttributes(nameEnd, end, info) == nullptr)
        return nullptr;
    // Owned by the document wherever it stood, so its parent is the document too.
    document->appendChild(item.get());
    item.release();
    return end + 2;
}

const char* XmlNode::loadMarkedSection(const char* at, const char* open, const char* close, int kind,
                                       const char* kindName) {
    const char* body = at + std::strlen(open);
    const char* end = scanNoCase(body, close);
    if (end == nullptr)
        return nullptr;
    XmlNode* holder = parent != nullptr ? parent : document;
    if (holder != nullptr) {
        std::unique_ptr<XmlNode> item(createNode(kindName, nullptr));
        item->type = kind;
        item->value.assign(body, end);
        holder->appendChild(item.get());
        item.release();
    }
    return end + std::strlen(close);
}

// Reads attributes up to '>' or '/' (or, for a processing instruction, up to the limit) and returns
// where it stopped; null when the text ends inside the tag or an attribute name is not followed by
// a blank or '='.
const char* XmlNode::loadAttributes(const char* at, const char* limit, XmlParseInfo* info) {
    const char* p = at;
    for (;;) {
        p = skipSpace(p, limit);
        if (*p == '\0')
            return nullptr;
        if (p == limit || *p == '>' || *p == '/')
            return p;
        const char* nameEnd = findFirstOf(p, " =", limit);
        if (*nameEnd == '\0' || nameEnd == limit) {
            info->recordError(p, 4, "<" + name + "> attribute has error ");
            return nullptr;
        }
        auto owned = std::make_unique<XmlAttr>(std::string(p, nameEnd), std::string(), this);
        attributes.push_back(owned.get());
        XmlAttr* attribute = owned.release();
        p = skipSpace(nameEnd, limit);
        if (p == limit || *p != '=')
            continue;
        p = skipSpace(p + 1, limit);
        const bool quoted = p != limit && (*p == '"' || *p == '\'');
        const char* valueEnd =
            quoted ? findFirstOf(p + 1, *p == '"' ? "\"" : "'", limit) : findFirstOf(p, " >", limit);
        if (*valueEnd == '\0' || (quoted && valueEnd == limit))
            return nullptr;
        takeValue(attribute->value, quoted ? p + 1 : p, valueEnd, *info);
        p = quoted ? valueEnd + 1 : valueEnd;
    }
}

// Passes over the text up to the next '<' (or the end); it becomes the value only while the value
// is blank, so later runs of text are dropped.
const char* XmlNode::loadText(const char* at, const XmlParseInfo* info) {
    const char* end = findFirstOf(at, "<");
    if (isBlank(value))
        takeValue(value, at, end, *info);
    return end;
}

const char* XmlNode::loadChildren(const char* at, XmlParseInfo* info, int depth) {
    const char* p = at;
    while (*p != '\0') {
        auto child = std::make_unique<XmlNode>();
        child->parent = this;
        child->document = document;
        const char* next = child->loadAt(p, info, depth + 1);
        if (!child->name.empty()) {
            children.push_back(child.get());
            child.release();
        }
        if (next == nullptr)
            return nullptr;
        p = next;
        if (p[0] == '<' && p[1] == '/') {
            bool closed = false;
            p = loadClosingTag(p, info, closed);
            if (p == nullptr || closed)
                return p;
        }
        if (*p != '<')
            p = loadText(p, info);
    }
    return p; // still open at the end of the text
}

// At "</": closed is set when the tag closes this node, and the position after it returned.
const char* XmlNode::loadClosingTag(const char* at, XmlParseInfo* info, bool& closed) {
    const char* nameStart = skipSpace(at + 2);
    const char* nameEnd = findFirstOf(nameStart, " \t\r\n\v\f>");
    if (*nameEnd == '\0') {
        info->recordError(nameStart, 2, "it must be closed with </" + name + ">");
        return nullptr;
    }
    // Blanks before the '>' belong to the tag; the '>' must not be left behind as text.
    const char* after = skipSpace(nameEnd);
    if (*after == '>')
        ++after;
    const std::string_view closingName(nameStart, nameEnd - nameStart);
    if (closingName == name) {
        closed = true;
        return after;
    }
    if (info->forceParse)
        return after;
    info->recordError(nameStart, 3,
                      "'<" + name + "> ... </" + std::string(closingName) + ">' is not wel-formed.");
    return nullptr;
}
