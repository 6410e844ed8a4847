/*
 * Collects single sign-on credentials from the SSOSMB and SSORDP children of the Resource
 * elements. parseSSO reads the flags and domain of each ssoinfo entry first, then stores the entry
 * as a new file-share record, as the remote-desktop data, or as both, depending on which of the
 * two children its resource has. File-share records add up in a vector, while the single
 * remote-desktop record is overwritten by later entries.
 */
#include "session/config/ConfigCache.h"

#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"
#include "session/config/ConfigText.h"
#include "session/config/RdpSSOInfo.h"

namespace {

struct SsoAttributes {
    uint32_t flags = 0;
    std::string domain; // the `name` stands in for an absent or empty domain
};

// Absent and empty attributes both come back as ""; code that must tell them apart asks
// getAttributeValue itself.
std::string attributeText(const XmlNode& node, const char* name) {
    const char* value = node.getAttributeValue(name);
    return value != nullptr ? value : "";
}

SsoAttributes readSsoAttributes(const XmlNode& info) {
    SsoAttributes read;
    const char* domain = info.getAttributeValue("domain");
    // Presence sets the flag, even when the value is empty: domain="" with name="CORP" sets
    // kDomainGiven and still yields the domain CORP.
    if (domain != nullptr)
        read.flags |= SSOInfo::kDomainGiven;
    read.domain = domain != nullptr && *domain != '\0' ? domain : attributeText(info, "name");
    // Both lock flags depend on the attribute being there, not on its value.
    if (info.getAttribute("userlocked") != nullptr)
        read.flags |= SSOInfo::kUserLocked;
    if (info.getAttribute("domainlocked") != nullptr)
        read.flags |= SSOInfo::kDomainLocked;
    return read;
}

// Each element starts from an empty record, so one credential set never inherits another's.
SSOInfo fileShareRecord(const XmlNode& info, const SsoAttributes& read) {
    SSOInfo record;
    const std::string username = attributeText(info, "username");
    const char* share = info.getAttributeValue("share");
    // The share is kept only when a username attribute exists, though that attribute may be empty.
    if (share != nullptr && info.getAttributeValue("username") != nullptr) {
        std::string text = share;
        // Must be tested before replaceAll takes the placeholder out: "home-[$iuid]" with the
        // username "ann" becomes "home-ann", which no longer shows that the share was per user.
        record.perUserShare = containsNoCase(text, "[$iuid]");
        replaceAll("[$iuid]", text, username);
        record.share = utf8ToWstring(text.c_str());
    }
    const std::string driveLetter = attributeText(info, "driveLetter");
    if (!driveLetter.empty())
        record.driveLetter = utf8ToWstring(driveLetter.c_str());
    record.username = utf8ToWstring(username.c_str());
    record.password = utf8ToWstring(attributeText(info, "password").c_str());
    record.domain = utf8ToWstring(read.domain.c_str());
    record.name = utf8ToWstring(attributeText(info, "name").c_str());
    record.flags = read.flags;
    return record;
}

} // namespace

void ConfigCache::parseSSO(const std::vector<XmlNode*>& elements, uint32_t& ssoFlags,
                           std::vector<SSOInfo>& ssoInfos, RdpSSOInfo& rdp) {
    // Only the flags are reset here; ssoInfos is appended to, so the caller decides what it starts
    // with.
    ssoFlags = 0;
    for (const XmlNode* resource : elements) {
        // Each resource's own sign-on elements decide what its ssoinfo entries fill.
        const XmlNode* fileShare = resource != nullptr ? resource->getChild("SSOSMB") : nullptr;
        const XmlNode* remoteDesktop = resource != nullptr ? resource->getChild("SSORDP") : nullptr;
        if (fileShare == nullptr && remoteDesktop == nullptr)
            continue;
        const std::string* ip = childText(*resource, "ip");
        const std::string* port = childText(*resource, "port");
        std::vector<XmlNode*> infos;
        if (fileShare != nullptr) {
            ssoFlags |= kSsoFileShare;
            infos = fileShare->findChildren("ssoinfo");
        }
        if (remoteDesktop != nullptr) {
            ssoFlags |= kSsoRemoteDesktop;
            for (XmlNode* info : remoteDesktop->findChildren("ssoinfo"))
                infos.push_back(info);
        }
        // A resource with both children feeds every entry to both targets: one ssoinfo under each
        // gives two file-share records, and rdp keeps the SSORDP entry because it comes last in
        // infos.
        for (const XmlNode* info : infos) {
            const SsoAttributes read = readSsoAttributes(*info);
            // push_back may move the records already stored, so pointers into ssoInfos may be
            // taken only once parsing is over.
            if (fileShare != nullptr)
                ssoInfos.push_back(fileShareRecord(*info, read));
            if (remoteDesktop != nullptr) {
                rdp.username = attributeText(*info, "username");
                rdp.password = attributeText(*info, "password");
                rdp.domain = read.domain;
            }
        }
        // This also runs when the resource has no ssoinfo entry. Without a port element the
        // standard remote-desktop port 3389 is used.
        if (remoteDesktop != nullptr) {
            rdp.host = ip != nullptr ? *ip : "";
            rdp.port = port != nullptr ? documentPort(*port, "port") : 3389;
        }
    }
}
