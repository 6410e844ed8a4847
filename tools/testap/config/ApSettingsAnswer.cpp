/*
 * Turns an uploaded settings document into the reply by editing the parsed tree in place and
 * writing it out again. The text is parsed once; a failed parse or a wrong root name leads to a
 * small refusal document instead. Otherwise the root gets its status attributes, and a walk over
 * the nested settings renews the upload time and converts the history times.
 */
#include "testap/config/ApSettingsAnswer.h"

#include "base/xml/XmlAttr.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"
#include "base/xml/XmlParseInfo.h"

#include <cerrno>
#include <cstdlib>

namespace testap {

namespace {

constexpr uint64_t kMsPerSecond = 1000;

// Replaces the value of an attribute already there, so that an upload carrying its own errorCode
// does not end up with two.
void setAttribute(XmlNode& node, const char* name, const std::string& value) {
    if (XmlAttr* existing = node.getAttribute(name)) {
        existing->value = value;
        return;
    }
    XmlAttr* added = XmlNode::createAttribute(name, value.c_str());
    // The new attribute is tied in from both sides by hand: its parent link and the node's list.
    added->parent = &node;
    node.attributes.push_back(added);
}

bool named(const XmlNode& node, const char* name) {
    const char* value = node.getAttributeValue("name");
    return node.type == XmlNode::Element && value != nullptr && std::string(value) == name;
}

// Seconds that do not read as a number (a time after 2038 is sent negative) stay as they came.
void toMilliseconds(XmlNode& accessTime) {
    XmlAttr* value = accessTime.getAttribute("value");
    // strtoull would accept a minus sign and wrap the number to a huge positive one, so negatives
    // are left out first.
    if (value == nullptr || value->value.empty() || value->value[0] == '-')
        return;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it, so an old value would
    // look like a failure.
    errno = 0;
    const unsigned long long seconds = std::strtoull(value->value.c_str(), &end, 10);
    // The bound keeps the product within 64 bits. "1700000000" becomes "1700000000000", while
    // "12x" stops at the x and stays.
    if (*end == '\0' && errno == 0 && seconds <= UINT64_MAX / kMsPerSecond)
        value->value = std::to_string(seconds * kMsPerSecond);
}

std::string answerText(const std::string& upload, uint64_t nowMs) {
    XmlNode root;
    XmlParseInfo info;
    XmlOutputOptions options;
    if (root.load(upload.c_str(), &info) == nullptr || root.name != "ClientSettings") {
        XmlNode refusal;
        refusal.name = "ClientSettings";
        setAttribute(refusal, "errorCode", "1");
        setAttribute(refusal, "isNeedUpdate", "false");
        return refusal.getXml(&options);
    }
    const std::string now = std::to_string(nowMs);
    setAttribute(root, "errorCode", "0");
    setAttribute(root, "isNeedUpdate", "true");
    setAttribute(root, "timestamp", now);
    for (XmlNode* container : root.children) {
        for (XmlNode* setting : container->children) {
            // Only a setting the upload already holds is renewed; none is added.
            if (named(*setting, "mUpLoadClientSettingsTime"))
                setAttribute(*setting, "value", now);
            if (!named(*setting, "mHistory"))
                continue;
            // Access times lie two levels below mHistory: its children are the items, and their
            // children the named members.
            for (XmlNode* item : setting->children)
                for (XmlNode* member : item->children)
                    if (named(*member, "mAccessTime"))
                        toMilliseconds(*member);
        }
    }
    return root.getXml(&options);
}

} // namespace

std::vector<uint8_t> settingsAnswer(const std::string& upload, uint64_t nowMs) {
    const std::string text = answerText(upload, nowMs);
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace testap
