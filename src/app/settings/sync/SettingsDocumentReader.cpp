/*
 * Turns a reply's XML into a SettingsReply in two stages. readReply first checks the root element,
 * the error code and the update flag; only then does it descend into the single container, where
 * readSetting sends each named node to a list reader or to a table of scalar readers. Bad entries
 * inside the settings are logged and skipped, while a failure at the root ends the read with an
 * exception or false. Attribute texts pass through attributeOf, which converts them to the code
 * page.
 */
#include "app/settings/sync/SettingsDocumentReader.h"

#include "app/favorites/FavoriteServerText.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/sync/DiagnosticComponents.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlParseInfo.h"
#include "session/SessionErrors.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

constexpr uint32_t kSettingsTooLarge = 5043003;
constexpr uint32_t kSyncDisabled = 5043002;

// An XML attribute's text in the code page; null when it is missing.
const char* attributeOf(const XmlNode& node, const char* name, std::string& out) {
    const char* value = node.getAttributeValue(name);
    if (value == nullptr)
        return nullptr;
    out = AmbrelSettings::FromUtf8(value);
    // The pointer refers to out's own buffer and lasts only until out changes. The callers here
    // use it just to tell a present attribute from a missing one and read the text from out.
    return out.c_str();
}

// Drops text and other non-element nodes, so white space between elements neither counts as an
// entry nor upsets the container count. The pointers refer to nodes of the parsed tree and are
// valid only while it lives.
std::vector<XmlNode*> elementsOf(const XmlNode& node) {
    std::vector<XmlNode*> elements;
    for (XmlNode* child : node.children)
        if (child->type == XmlNode::Element)
            elements.push_back(child);
    return elements;
}

// As the favorites forms read it: a port that is not a number up to 65535 becomes 0, which makes
// the entry incomplete rather than a port it did not name.
void readServer(const std::string& text, Bookmark& entry) {
    const favorites::ServerAndPort server = favorites::parseServerText(text);
    entry.server = server.host;
    entry.port = server.port;
}

void readBookmarkMember(const std::string& name, const std::string& value, Bookmark& entry) {
    // The received number is divided by 1000 and the remainder dropped: "5999" becomes 5. Text
    // without a leading number gives 0.
    if (name == "mAccessTime")
        entry.accesstime = static_cast<int64_t>(std::strtoull(value.c_str(), nullptr, 10) / 1000);
    else if (name == "mAutoStart")
        entry.autostart = AmbrelSettings::StringToBool(value);
    else if (name == "mDisplayName")
        entry.displayName = value;
    else if (name == "mServer")
        readServer(value, entry);
    else if (name == "mLinkedResourceKey")
        entry.conf = value;
    else
        LOG_WARNING("unknown settings of favorites resource:%s", name.c_str());
}

void readBookmarks(const XmlNode& list, std::vector<Bookmark>& out) {
    out.clear();
    for (const XmlNode* item : elementsOf(list)) {
        Bookmark entry;
        for (const XmlNode* member : elementsOf(*item)) {
            std::string name;
            std::string value;
            if (attributeOf(*member, "name", name) == nullptr ||
                attributeOf(*member, "value", value) == nullptr) {
                // The name is read first, so the message can show it when only the value is
                // missing.
                LOG_WARNING("Could not get the attribute for settings node:%s", name.c_str());
                continue;
            }
            readBookmarkMember(name, value, entry);
        }
        // The entry is kept even when members were skipped; those fields hold what a new Bookmark
        // starts with.
        out.push_back(entry);
    }
}

// Only "<digit>+<file>" is taken: a shorter value or one without '+' after its first character
// carries no level and file that can be told apart.
void readDiagnostics(const XmlNode& map, DiagnosticLogMap& out) {
    out.clear();
    for (const XmlNode* entry : elementsOf(map)) {
        std::string key;
        std::string value;
        if (attributeOf(*entry, "key", key) == nullptr || attributeOf(*entry, "value", value) == nullptr) {
            LOG_ERROR("Could not get the attribute for settings node:%s", "mDiagnostics");
            continue;
        }
        const int component = diagnosticComponentOf(key.c_str());
        if (component < 0) {
            LOG_ERROR("unknown log type from settings xml:%s", key.c_str());
            continue;
        }
        // The length is tested first, so value[1] exists and at least one character of file name
        // follows the '+'. "5+%TEMP%/debug.txt" gives level 5 and file "%TEMP%/debug.txt";
        // "10+a.txt" is refused because its second character is '0'.
        if (value.size() < 3 || value[1] != '+') {
            LOG_ERROR("Malformed diagnostic settings for %s skipped", key.c_str());
            continue;
        }
        DiagnosticLogSettings record;
        record.client = component;
        // A first character that is no digit gives level 0, and the file is still taken.
        record.logLevel = std::isdigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 0;
        record.logFile = value.substr(2);
        out.emplace(component, record); // the first entry of a component counts
    }
}

// Keeps the order of the document, and duplicates too.
void readCommands(const XmlNode& list, std::list<std::string>& out) {
    out.clear();
    for (const XmlNode* item : elementsOf(list)) {
        std::string value;
        if (attributeOf(*item, "value", value) == nullptr) {
            LOG_ERROR("Could not get the attribute for settings node:%s", "mTrustedCommands");
            continue;
        }
        out.push_back(value);
    }
}

using ScalarReader = std::function<void(SettingsState&, const std::string&)>;

const std::map<std::string, ScalarReader>& scalarReaders() {
    // Built once, on the first call. Each reader gets the converted "value" text and stores it in
    // one field; the update servers become a list of exactly one entry. A further scalar setting
    // needs only a row here.
    static const std::map<std::string, ScalarReader> readers = {
        {"mUpdateServers", [](SettingsState& s, const std::string& v) { s.general.updateServers = {v}; }},
        {"mEnableAutoUpdate",
         [](SettingsState& s, const std::string& v) {
             s.general.enableAutoUpdate = AmbrelSettings::StringToBool(v);
         }},
        {"mTrans", [](SettingsState& s, const std::string& v) { s.trans = v; }},
        {"mUpLoadClientSettingsTime", [](SettingsState& s, const std::string& v) { s.upLoadTime = v; }},
        {"mDownLoadClientSettingsTime", [](SettingsState& s, const std::string& v) { s.downLoadTime = v; }},
        {"mLaunchAMStartup",
         [](SettingsState& s, const std::string& v) {
             s.general.launchAtStartup = AmbrelSettings::StringToBool(v);
         }},
        {"mRegisterProtocol",
         [](SettingsState& s, const std::string& v) {
             s.general.registerProtocol = AmbrelSettings::StringToBool(v);
         }},
    };
    return readers;
}

// The four settings compared by name carry their content in child elements; the others have a
// single "value" attribute. When a setting appears twice, the later readable one wins, because the
// list readers clear their target and the scalar readers overwrite theirs.
void readSetting(const XmlNode& node, const std::string& name, SettingsState& state) {
    if (name == "mFavorites")
        return readBookmarks(node, state.favorites);
    if (name == "mHistory")
        return readBookmarks(node, state.history);
    if (name == "mTrustedCommands")
        return readCommands(node, state.trustedCommands);
    if (name == "mDiagnostics")
        return readDiagnostics(node, state.diagnostics);
    const auto reader = scalarReaders().find(name);
    if (reader == scalarReaders().end()) {
        LOG_WARNING("unknown  settings node of Ambrel:%s.", name.c_str());
        return;
    }
    std::string value;
    if (attributeOf(node, "value", value) == nullptr) {
        // The system's own line ends in a period for this one setting only.
        if (name == "mRegisterProtocol")
            LOG_ERROR("Could not get the attribute for settings node:%s.", name.c_str());
        else
            LOG_ERROR("Could not get the attribute for settings node:%s", name.c_str());
        return;
    }
    reader->second(state, value);
}

bool readReply(const char* xml, SettingsReply& out) {
    XmlNode root;
    XmlParseInfo info;
    if (xml == nullptr || root.load(xml, &info) == nullptr)
        throw Ezo(session::kConfigurationUnparsable);
    if (root.name != "ClientSettings")
        throw Ezo(session::kConfigurationRootInvalid);

    std::string text;
    if (attributeOf(root, "errorCode", text) == nullptr) {
        LOG_ERROR("Could not get the attr:errorCode, please check it.");
        return false;
    }
    // atoi gives 0 for text without a number, which counts as no error. Negative codes pass as
    // well, since the tests below look only for 4, 5 and other positive values.
    const int errorCode = std::atoi(text.c_str());
    if (errorCode == 4)
        throw Ezo(kSettingsTooLarge);
    if (errorCode == 5)
        throw Ezo(kSyncDisabled);
    if (errorCode > 0) {
        LOG_ERROR("unknown error code from server:%d", errorCode);
        return false;
    }
    if (attributeOf(root, "name", text) != nullptr)
        LOG_TRACE("settings user name:%s", text.c_str());
    std::string needUpdate;
    if (attributeOf(root, "isNeedUpdate", needUpdate) == nullptr) {
        LOG_ERROR("Could not get the attr:isNeedUpdate, please check it.");
        return false;
    }
    // Until here out is untouched, so a reply refused earlier leaves the caller's data as it was.
    // A false from the container check below leaves it with needUpdate and the timestamp already
    // set.
    out = SettingsReply();
    if (attributeOf(root, "timestamp", text) != nullptr)
        out.upLoadTime = text;
    out.needUpdate = AmbrelSettings::StringToBool(needUpdate);
    // Without an update the container is not looked at and out.state keeps its initial values.
    if (!out.needUpdate)
        return true;

    const std::vector<XmlNode*> containers = elementsOf(root);
    // Only the number of containers is checked, not the name or type of the one found.
    if (containers.size() != 1) {
        LOG_ERROR("the xml of settings is error, please check it.");
        return false;
    }
    // Set before the loop, so that an "mUpLoadClientSettingsTime" setting in the container
    // replaces the root's timestamp in the state, while out.upLoadTime keeps it.
    out.state.upLoadTime = out.upLoadTime;
    for (const XmlNode* node : elementsOf(*containers.front())) {
        std::string name;
        if (attributeOf(*node, "name", name) == nullptr) {
            LOG_ERROR("error in analysis the settings xml.");
            continue;
        }
        readSetting(*node, name, out.state);
    }
    return true;
}

} // namespace

bool SettingsDocumentReader::read(const char* xml, SettingsReply& out) {
    try {
        return readReply(xml, out);
    } catch (const Ezo& error) {
        // Only an Ezo with code 0 becomes a plain false; any other goes on to the caller
        // unchanged.
        if (error.getCode() != 0)
            throw;
        LOG_DEBUG("Ambrel exited, while re-auth dialog and progress dialog shown");
        return false;
    }
}
