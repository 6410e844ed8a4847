/*
 * Parses a configuration document into a tree and hands its sections to the readers in a fixed
 * order. What they find goes into the ConfigCache and the ConfigLoadRecords, or to the listener.
 * Both stages share the tree in root, so readPolicy depends on an earlier readDocument. A text
 * that cannot be parsed, a wrong root element or missing resources end the load with an exception.
 */
#include "session/config/ClientConfigurationReader.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlParseInfo.h"
#include "session/SessionErrors.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigDump.h"
#include "session/config/ConfigLoadRecords.h"

ClientConfigurationReader::ClientConfigurationReader(ConfigReaderListener& listener, Settings settings)
    : listener(listener), settings(std::move(settings)) {}

ClientConfigurationReader::~ClientConfigurationReader() = default;

void ClientConfigurationReader::parse(const char* text) {
    // A fresh tree for each parse keeps nodes of an earlier document out of this one.
    root = std::make_unique<XmlNode>();
    if (text == nullptr || root->load(text, XmlParseInfo::getDefault()) == nullptr)
        throw Ezo(session::kConfigurationUnparsable);
    if (compareNoCase(root->name, "ClientConfiguration") != 0)
        throw Ezo(session::kConfigurationRootInvalid);
}

void ClientConfigurationReader::readDocument(const char* text, ConfigCache& config, ConfigLoadRecords& load) {
    parse(text);
    if (settings.dumpConfig)
        LOG_AT(0, "[dumpconfig set] Dump configuration:\r\n%s", maskedConfigurationText(text).c_str());

    const char* displayName = root->getAttributeValue("name");
    // A document without a name attribute is shown under the requested configuration name.
    config.displayName = displayName != nullptr ? wideToAnsi(utf8ToWstring(displayName)) : config.name;
    if (const char* fallback = root->getAttributeValue("fallback"))
        config.fallback = fallback;

    // The order matters: resources fill the sign-on records that drive mapping looks up, and
    // commands come before drives because a mapped drive overwrites the command flags.
    readResources(config, load);
    readCommands(config, true);
    readCommands(config, false);
    readMapDrives(config, load);
    readRedirects(load);
    readSuppressedErrorCodes();
    readLocalLookups(config);
    readForwarding(config);
}

void ClientConfigurationReader::readResources(ConfigCache& config, ConfigLoadRecords& load) {
    const XmlNode* resources = root->getChild("Resources");
    if (resources == nullptr)
        throw Ezo(session::kConfigurationNoResources);
    const std::vector<XmlNode*> elements = resources->findChildren("Resource");
    // A section without any Resource element is refused just like a missing section, but with
    // another error.
    if (elements.empty())
        throw Ezo(session::kInvalidConfigurationFormat, "parameter", "Resource");
    ConfigCache::parseResources(elements, config.resources, settings.skipDynamic);
    ConfigCache::parseSSO(elements, load.ssoFlags, config.ssoInfos, load.rdp);
}

void ClientConfigurationReader::readPolicy(ConfigCache& config, ConfigLoadRecords& load) {
    readOptions(config);
    readAccessPointInfo(load);
    // Devices go before rules, so the filter registry is filled when the rules are parsed against
    // config.
    readDevices(config);
    readRules(config);
}
