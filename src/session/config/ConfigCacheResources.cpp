/*
 * Turns the Resource elements of a configuration into host records. parseResources checks the
 * number of elements, then picks parseStatic or parseDynamic by the type attribute and appends
 * each finished record to the caller's list. Both parsers keep the same order: allocate, read the
 * common items, check the length of the host name, then read addresses and ports. Missing or
 * malformed items leave as a thrown Ezo, and the half-built record is freed by its unique_ptr.
 */
#include "session/config/ConfigCache.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/net/DottedAddress.h"
#include "base/text/StringUtilities.h"
#include "base/xml/XmlNode.h"
#include "qrtp/connect/ConnectRequest.h"
#include "qrtp/record/QRTPErrors.h"
#include "session/SessionErrors.h"
#include "session/config/ConfigText.h"
#include "session/config/HostRecordDynamic.h"
#include "session/config/HostRecordStatic.h"

#include <arpa/inet.h>
#include <new>
#include <optional>
#include <string_view>

namespace {

// Being [[noreturn]], it lets requiredText dereference its pointer after the null check without a
// further branch.
[[noreturn]] void throwMissing(const char* parameter) {
    throw Ezo(session::kInvalidConfigurationFormat, "parameter", parameter);
}

// The reference points into the element's own child node, so it is valid only while the document
// tree is. An element that is present but empty passes; only an absent one throws.
const std::string& requiredText(const XmlNode& element, const char* name) {
    const std::string* text = childText(element, name);
    if (text == nullptr)
        throwMissing(name);
    return *text;
}

// The nothrow form gives null instead of std::bad_alloc, so a failed allocation of the record
// object leaves as an Ezo like the parsers' other errors.
template <class Record, class... Args> std::unique_ptr<Record> allocateRecord(Args... args) {
    Record* record = new (std::nothrow) Record(args...);
    if (record == nullptr)
        throw Ezo(qrtp::kOutOfMemory);
    return std::unique_ptr<Record>(record);
}

// resource-id, resource-name and the options that both kinds share.
template <class Record> void readCommonItems(const XmlNode& element, Record& record) {
    record.resourceId = requiredText(element, "resource-id");
    const std::string* name = childText(element, "resource-name");
    // Only an absent element falls back to the id; a present but empty one gives an empty name.
    record.resourceName = name != nullptr ? *name : record.resourceId;
    // Once an option asked for confirmation, a later one does not take it back.
    for (const XmlNode* option : element.findChildren("option")) {
        const char* optionName = option->getAttributeValue("name");
        const char* value = option->getAttributeValue("value");
        // The option name must match exactly, while its value is compared without regard to case
        // and may be null.
        if (optionName != nullptr && std::string(optionName) == "confirm-connections" && isTrueText(value))
            record.confirmConnections = true;
    }
}

// The resource id is the host name the connect requests carry (a dynamic one next to the address):
// a longer one would be cut, and the Access Point asked for another host.
void checkHostName(const HostRecord& record, size_t limit) {
    if (record.resourceId.size() > limit)
        throw ConnectRequest::hostNameTooLong(record.resourceName, record.resourceId.size(), limit);
}

// The broadcast address needs the text comparison because its value cannot be told from
// dottedAddress's failure result.
bool isAddressPart(const std::string& part) {
    return dottedAddress(part.c_str()) != kDottedAddressNone || part == kBroadcastAddressText;
}

} // namespace

void ConfigCache::parseResources(const std::vector<XmlNode*>& elements, ResourceList& out, bool skipDynamic) {
    // Checked before the loop, so a refused configuration adds nothing to out. Null entries count
    // too: 512 pointers pass, 513 are refused.
    if (elements.size() > MAX_RESOURCES) {
        Ezo error(session::kTooManyResources);
        error.addDetail("count", static_cast<int>(elements.size()));
        error.addDetail("limit", static_cast<int>(MAX_RESOURCES));
        throw error;
    }
    for (const XmlNode* element : elements) {
        if (element == nullptr)
            continue;
        const char* type = element->getAttributeValue("type");
        if (type != nullptr && (compareNoCase(type, "tcp") == 0 || compareNoCase(type, "udp") == 0))
            out.push_back(parseStatic(*element));
        else if (type != nullptr && compareNoCase(type, "dynamic") == 0) {
            // A skipped dynamic element is not parsed at all, so errors inside it do not fail the
            // load.
            if (!skipDynamic)
                out.push_back(parseDynamic(*element));
        } else
            throwMissing("resource-type");
    }
}

std::unique_ptr<HostRecordStatic> ConfigCache::parseStatic(const XmlNode& element) {
    const char* type = element.getAttributeValue("type");
    // Anything but "tcp" becomes Udp here. parseResources passes on only "tcp" and "udp", and a
    // direct caller has to do the same.
    const bool tcp = type != nullptr && compareNoCase(type, "tcp") == 0;
    std::unique_ptr<HostRecordStatic> record =
        allocateRecord<HostRecordStatic>(tcp ? HostRecord::Tcp : HostRecord::Udp);
    readCommonItems(element, *record);
    checkHostName(*record, ConnectRequest::MAX_HOST_NAME);

    record->resourcePort = documentPort(requiredText(element, "resource-port"), "resource-port");

    const std::string& ip = requiredText(element, "ip");
    record->listenAddress = dottedAddress(ip.c_str());
    if (ntohl(record->listenAddress) >> 24 != 127)
        throw Ezo(session::kInvalidHostParam, "client-ip", ip);

    // The local port follows the remote one unless a port element overrides it: resource-port 443
    // alone listens on 443, with port 8443 it listens on 8443.
    record->listenPort = record->resourcePort;
    if (const std::string* port = childText(element, "port")) {
        record->listenPort = documentPort(*port, "port");
    }
    return record;
}

std::unique_ptr<HostRecordDynamic> ConfigCache::parseDynamic(const XmlNode& element) {
    std::unique_ptr<HostRecordDynamic> record = allocateRecord<HostRecordDynamic>();
    readCommonItems(element, *record);
    checkHostName(*record, ConnectRequest::MAX_ADDRESS_NAME);

    record->ipText = requiredText(element, "ip");
    const size_t dash = record->ipText.find('-');
    const std::string first = record->ipText.substr(0, dash);
    const std::string second = dash == std::string::npos ? first : record->ipText.substr(dash + 1);
    if (!isAddressPart(first) || !isAddressPart(second))
        throw Ezo(session::kInvalidHostParam, "ip", record->ipText);
    record->ipFrom = dottedAddress(first.c_str());
    record->ipTo = dottedAddress(second.c_str());

    // Without a protocol the record would stay "both", which no tunnel serves.
    const char* protocol = element.getAttributeValue("protocol");
    if (protocol == nullptr)
        throwMissing("protocol");
    record->protocol = compareNoCase(protocol, "tcp") == 0 ? HostRecord::Tcp : HostRecord::Udp;
    LOG_DEBUG("parseDynamic,overiding XML protocol: %s\n", protocol);

    const std::string& port = requiredText(element, "port");
    // Only the first character is tested for the star, so text after it is ignored.
    if ((!port.empty() && port[0] == '*') || port == "1-65535") {
        record->portFrom = 1;
        record->portTo = 65535;
        return record;
    }
    const size_t portDash = port.find('-');
    // "443" gives 443 for both ends; "8000-8010" has its dash at 4 and gives 8000 and 8010. The
    // views point into the element's text, so nothing is copied.
    const std::optional<uint16_t> from = decimalPort(std::string_view(port).substr(0, portDash));
    const std::optional<uint16_t> to =
        portDash == std::string::npos ? from : decimalPort(std::string_view(port).substr(portDash + 1));
    if (!from || !to)
        throw Ezo(session::kInvalidHostParam);
    record->portFrom = *from;
    record->portTo = *to;
    return record;
}
