// The sections of the document between the resources and the policy, in reading order.
#include "base/net/DottedAddress.h"
#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"
#include "platform/registry/Registry.h"
#include "session/SessionErrors.h"
#include "session/config/ClientConfigurationReader.h"
#include "session/config/ConfigCache.h"
#include "session/config/ConfigLoadRecords.h"
#include "session/config/ConfigReaderListener.h"
#include "session/config/ConfigText.h"

namespace {

// The existence of the file-type key is the whole test; no value is read, and the handle is closed
// at once. A key that cannot be opened for reading counts as not installed.
bool javaWebStartInstalled() {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\JNLPFile", platform::KEY_READ,
                             &key) != platform::kRegSuccess)
        return false;
    platform::regCloseKey(key);
    return true;
}

// Accepts a null node, so the result of getChild can be passed in without a check of its own.
const char* attributeOf(const XmlNode* node, const char* name) {
    return node != nullptr ? node->getAttributeValue(name) : nullptr;
}

} // namespace

void ClientConfigurationReader::readCommands(ConfigCache& config, bool startup) {
    const XmlNode* section = root->getChild(startup ? "StartupCommands" : "ShutdownCommands");
    if (section == nullptr)
        return;
    const std::string* maskText = childText(*section, "CommandsMask");
    const std::string mask = maskText != nullptr ? *maskText : "";
    size_t index = 0;
    // Every command element takes its mask character, also one that is dropped.
    for (const XmlNode* command : section->findChildren("Command")) {
        // Positions past the end of the mask count as unset. With the mask "01" and three
        // commands, only the second entry gets the flag.
        CommandEntry entry{command->value, index < mask.size() && mask[index] == '1'};
        ++index;
        // The marker limits a command to one platform. "winonly:calc.exe" becomes "calc.exe" by
        // losing its 8-character prefix, while "maconly:..." is dropped. The first test looks
        // anywhere in the text, so a command with "only:" further in is dropped too unless it
        // starts with "winonly:".
        if (containsNoCase(entry.text, "only:")) {
            if (!startsWithNoCase(entry.text, "winonly:"))
                continue;
            entry.text.erase(0, 8);
        }
        // Concerns startup commands only, and the registry is read only for those that mention
        // javaws. The download address replaces the entire command, arguments included, and the
        // flag asks for a blank page first.
        if (startup && containsNoCase(entry.text, "javaws") && !javaWebStartInstalled()) {
            listener.reportJavaRuntimeMissing();
            config.commandFlags = ConfigCache::kOpenBlankFirst;
            entry.text = settings.javaDownloadUrl;
        }
        (startup ? config.startupCommands : config.shutdownCommands).push_back(std::move(entry));
    }
}

void ClientConfigurationReader::readMapDrives(ConfigCache& config, ConfigLoadRecords& load) {
    const XmlNode* section = root->getChild("MapDrives");
    if (section == nullptr)
        return;
    for (const XmlNode* drive : section->findChildren("MapDrive")) {
        const std::string* share = childText(*drive, "Share");
        // A drive without a share is skipped before it can set the flags or cause a sign-on; a
        // mount point, in contrast, is optional.
        if (share == nullptr)
            continue;
        MapDriveEntry entry;
        entry.share = utf8ToWstring(share->c_str());
        const std::string* mountPoint = childText(*drive, "MountPoint");
        if (mountPoint != nullptr && !mountPoint->empty())
            entry.mountPoint = utf8ToWstring(mountPoint->c_str());
        const XmlNode* option = drive->getChild("option");
        const char* optionName = attributeOf(option, "name");
        entry.useCachedCredentials = optionName != nullptr &&
                                     std::string(optionName) == "use-cached-credentials" &&
                                     isTrueText(attributeOf(option, "value"));
        // Assigned, not combined: drive mapping outranks the Java runtime's blank page.
        config.commandFlags = ConfigCache::kMapsDrives;
        // Has to come before the entry is stored, because the sign-on may change its share and set
        // its credential record.
        listener.signOnFileShare(config, entry);
        load.mapDrives.push_back(entry);
    }
}

void ClientConfigurationReader::readRedirects(ConfigLoadRecords& load) {
    const XmlNode* section = root->getChild("Redirects");
    if (section == nullptr)
        return;
    for (const XmlNode* redirect : section->findChildren("Redirect")) {
        const char* url = redirect->getAttributeValue("url");
        // A redirect without a url does not end the search; the first one that has a url is used
        // and the rest are ignored.
        if (url == nullptr)
            continue;
        load.redirectUrl = url;
        // Without a target attribute, the value already in load stays.
        if (const char* target = redirect->getAttributeValue("target"))
            load.redirectTarget = target;
        return;
    }
}

void ClientConfigurationReader::readSuppressedErrorCodes() {
    if (const XmlNode* section = root->getChild("SuppressedErrorCodes")) {
        for (const XmlNode* code : section->findChildren("error-code")) {
            // The wildcard does not stop the loop, so codes listed after it are still passed on
            // one by one.
            if (code->value == "*") {
                listener.suppressAllAlerts();
                continue;
            }
            const uint32_t value = static_cast<uint32_t>(decimalValue(code->value));
            // Zero is not passed on, which also covers text that decimalValue turns into 0.
            if (value != 0)
                listener.suppressErrorCode(value);
        }
    }
    // Stands outside the section check, so these codes are suppressed even when the document lists
    // none.
    for (const uint32_t code : session::kAlwaysSuppressedCodes)
        listener.suppressErrorCode(code);
}

void ClientConfigurationReader::readLocalLookups(ConfigCache& config) {
    const XmlNode* section = root->getChild("LocalLookups");
    if (section == nullptr)
        return;
    for (const XmlNode* lookup : section->findChildren("LocalLookup")) {
        const std::string* name = childText(*lookup, "name");
        const std::string* ip = childText(*lookup, "ip");
        if (name == nullptr || ip == nullptr)
            continue;
        const uint32_t address = dottedAddress(ip->c_str());
        // An address that cannot be read drops only its own lookup; the others are still added.
        if (address != kDottedAddressNone)
            config.localLookups.push_back({*name, address});
    }
}

void ClientConfigurationReader::readForwarding(ConfigCache& config) {
    // Both forwarding flags are assigned even when their element is absent, whereas the suffix
    // keeps its previous value in that case.
    config.dnsForwarding = isTrueText(attributeOf(root->getChild("DNSForwarding"), "value"));
    if (const char* suffix = attributeOf(root->getChild("DNSSuffix"), "value"))
        config.dnsSuffix = suffix;
    config.winsForwarding = isTrueText(attributeOf(root->getChild("WINSForwarding"), "value"));
}
