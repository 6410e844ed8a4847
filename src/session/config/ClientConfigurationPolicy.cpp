// The last stage of reading: options, Access Point information, program filters and rules.
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/text/StringTokenizer.h"
#include "base/xml/XmlNode.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "session/config/ClientConfigurationReader.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"
#include "session/config/ConfigReaderListener.h"
#include "session/config/ConfigText.h"
#include "session/config/ParsePolicyRule.h"

#include <list>
#include <string>

namespace {

// Splits a comma-separated attribute; an absent one gives an empty list, so callers can pass a
// null attribute straight in. With expand set, environment references are replaced in each item
// after the split, so a comma inside a variable's value does not divide the item.
std::list<std::string> listItems(const char* text, bool expand) {
    std::list<std::string> items;
    if (text == nullptr)
        return items;
    StringTokenizer tokens(text, ',');
    while (tokens.hasMoreTokens()) {
        const char* item = tokens.nextToken();
        items.push_back(expand ? expandEnvironmentVariables(item) : std::string(item));
    }
    return items;
}

} // namespace

void ClientConfigurationReader::readOptions(ConfigCache& config) {
    for (const XmlNode* option : root->findChildren("option")) {
        const char* name = option->getAttributeValue("name");
        const char* value = option->getAttributeValue("value");
        // An option needs both attributes; without them the configuration keeps the value it had.
        if (name == nullptr || value == nullptr)
            continue;
        const std::string optionName = name;
        // The value is part of this test because the adjustment is only ever joined: a false value
        // falls through and matches no other name. The options below are assigned either way, so
        // the last of several with the same name decides.
        if (optionName == "win2k-outlook-patch" && isTrueText(value))
            listener.joinOutlookAdjustment(config);
        else if (optionName == "acquire-ip")
            config.acquireIp = isTrueText(value);
        else if (optionName == "startup-command-confirm")
            config.confirmStartupCommands = isTrueText(value);
        else if (optionName == "restrictUserPreferences")
            config.restrictUserPreferences = isTrueText(value);
    }
}

void ClientConfigurationReader::readAccessPointInfo(ConfigLoadRecords& load) {
    for (const XmlNode* info : root->findChildren("access-point-info")) {
        const char* name = info->getAttributeValue("name");
        const char* value = info->getAttributeValue("value");
        // Other names are ignored, and the last checksum in the document wins.
        if (name != nullptr && value != nullptr && std::string(name) == "checksum")
            load.checksum = value;
    }
}

void ClientConfigurationReader::readDevices(ConfigCache& config) {
    // Starts from an empty registry, so filters from an earlier call do not remain beside the new
    // ones.
    config.appFilterRegistry.reset(new AppFilterRegistry);
    for (const XmlNode* device : root->findChildren("device")) {
        const char* key = device->getAttributeValue("key");
        const char* positive = device->getAttributeValue("positive");
        const char* checksums = device->getAttributeValue("checksums");
        const char* paths = device->getAttributeValue("paths");
        // One of checksums and paths is enough; the missing one becomes an empty list.
        if (key == nullptr || positive == nullptr || (checksums == nullptr && paths == nullptr))
            continue;
        // Only paths are expanded, as they may hold references such as %ProgramFiles%; checksums
        // are taken literally.
        config.appFilterRegistry->addDevice(key, isTrueText(positive), listItems(paths, true),
                                            listItems(checksums, false));
    }
    // The count is only logged, and loading continues with these filters registered.
    if (const size_t late = config.appFilterRegistry->filtersWithoutBit(); late != 0)
        LOG_WARNING("%zu application filters after the first 128 match no program", late);
}

void ClientConfigurationReader::readRules(ConfigCache& config) {
    const char* kinds[] = {"incoming-rule", "outgoing-rule"};
    for (const char* kind : kinds) {
        // Comparing pointers is enough here because kind is copied from this same array.
        std::list<CountedPtr<FirewallRule>>& rules =
            kind == kinds[0] ? config.incomingRules : config.outgoingRules;
        // Rules are appended in document order, and absent attributes reach parsePolicyRule as
        // null.
        for (const XmlNode* rule : root->findChildren(kind))
            rules.push_back(
                parsePolicyRule(config, rule->getAttributeValue("device"), rule->getAttributeValue("ipset"),
                                rule->getAttributeValue("portset"), rule->getAttributeValue("protocol"),
                                rule->getAttributeValue("action")));
    }
}
