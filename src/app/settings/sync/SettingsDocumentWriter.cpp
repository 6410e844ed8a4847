/*
 * Builds the user's state as an XML tree and prints it once at the end. The root gets a single
 * container, to which the settings are appended in a fixed order; lists and maps are settings
 * without a value whose child elements hold the entries. Attributes are added through one helper
 * that leaves out empty ones, so an empty setting keeps its name and type but has no "value".
 */
#include "app/settings/sync/SettingsDocumentWriter.h"

#include "app/settings/AmbrelSettings.h"
#include "app/settings/sync/DiagnosticComponents.h"
#include "base/log/Logger.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"

#include <cstdint>
#include <memory>

namespace {

void addAttribute(XmlNode& node, const char* name, const std::string& value) {
    if (value.empty())
        return;
    // The new attribute is not yet part of the tree, so its parent link and its place in the
    // node's list are both set by hand.
    XmlAttr* attribute = XmlNode::createAttribute(name, value.c_str());
    attribute->parent = &node;
    node.attributes.push_back(attribute);
}

// An `attribute` element: one named setting.
XmlNode* setting(XmlNode& parent, const char* name, const char* type, const std::string& value) {
    XmlNode* node = parent.appendChild("attribute", nullptr);
    addAttribute(*node, "name", name);
    addAttribute(*node, "type", type);
    addAttribute(*node, "value", value);
    // Returned so that callers can append items to a list, a map or the container.
    return node;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

void item(XmlNode& list, const char* type, const std::string& value) {
    XmlNode* node = list.appendChild("item", nullptr);
    addAttribute(*node, "type", type);
    addAttribute(*node, "value", value);
}

void bookmarks(XmlNode& container, const char* name, const std::vector<Bookmark>& entries, bool withTime) {
    XmlNode* list = setting(container, name, "list", "");
    for (const Bookmark& entry : entries) {
        XmlNode* node = list->appendChild("item", nullptr);
        addAttribute(*node, "type", "container");
        addAttribute(*node, "value", "amfavoriteitem");
        // Favorites are written with time 0, history entries with their access time. The casts
        // keep the low 32 bits and read them as a signed number, so 4294967301 would go out as 5.
        const int32_t time = withTime ? static_cast<int32_t>(static_cast<uint32_t>(entry.accesstime)) : 0;
        setting(*node, "mAccessTime", "time", std::to_string(time));
        setting(*node, "mAutoStart", "boolean", boolText(entry.autostart));
        setting(*node, "mDisplayName", "string", AmbrelSettings::ToUtf8(entry.displayName));
        // The reader takes a host without a port as port 443.
        setting(*node, "mServer", "string",
                entry.port == 443 ? entry.server : entry.server + ":" + std::to_string(entry.port));
        setting(*node, "mLinkedResourceKey", "string", entry.conf);
    }
}

void diagnostics(XmlNode& container, const DiagnosticLogMap& records) {
    XmlNode* map = setting(container, "mDiagnostics", "map", "");
    for (const auto& [component, record] : records) {
        const char* key = diagnosticComponentName(component);
        // Tested before the entry element is made, so an unknown component leaves no empty entry
        // in the map.
        if (key == nullptr) {
            LOG_ERROR("unknown log type in generate the settings xml.");
            continue;
        }
        XmlNode* entry = map->appendChild("entry", nullptr);
        addAttribute(*entry, "key", key);
        addAttribute(*entry, "keytype", "string");
        addAttribute(*entry, "type", "string");
        // Level 5 with file "%TEMP%/debug.txt" goes out as "5+%TEMP%/debug.txt". The reader
        // expects the '+' as the second character, so only a level of one digit can be read back.
        addAttribute(*entry, "value",
                     AmbrelSettings::ToUtf8(std::to_string(record.logLevel) + "+" + record.logFile));
    }
}

} // namespace

std::string SettingsDocumentWriter::write(const SettingsState& state) {
    XmlNode root;
    root.name = "ClientSettings";
    addAttribute(root, "name", "test");
    // The reader accepts exactly one element below the root, so further settings belong in this
    // container and not beside it.
    XmlNode& container = *setting(root, "mAMFavoriteSettings", "container", "amfavoritesettings");
    // Only the first update server is sent. With none, the "value" attribute is left out, which
    // the reader logs and skips.
    setting(container, "mUpdateServers", "string",
            state.general.updateServers.empty() ? "" : state.general.updateServers.front());
    diagnostics(container, state.diagnostics);
    setting(container, "mEnableAutoUpdate", "boolean", boolText(state.general.enableAutoUpdate));
    setting(container, "mTrans", "string", state.trans);
    bookmarks(container, "mFavorites", state.favorites, false);
    setting(container, "mUpLoadClientSettingsTime", "time", state.upLoadTime);
    setting(container, "mDownLoadClientSettingsTime", "time", state.downLoadTime);
    bookmarks(container, "mHistory", state.history, true);
    setting(container, "mLaunchAMStartup", "boolean", boolText(state.general.launchAtStartup));
    XmlNode* commands = setting(container, "mTrustedCommands", "list", "");
    for (const std::string& command : state.trustedCommands)
        item(*commands, "string", command);
    setting(container, "mRegisterProtocol", "boolean", boolText(state.general.registerProtocol));
    XmlOutputOptions options;
    return root.getXml(&options);
}
