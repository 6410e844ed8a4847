#include "sysint/dns/RegisterDns.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/net/Socket.h"
#include "qrtp/dns/DnsMessage.h"
#include "qrtp/dns/DnsWire.h"
#include "sysint/dns/DnsRegistrationRecord.h"
#include "sysint/dns/RegisterDnsErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include <strings.h>

namespace {

// Answers that the same update will get again: a server that takes no update of the zone, or not
// from us, or cannot read ours. Any other failure (SERVFAIL above all) may pass.
bool isRefusal(uint16_t responseCode) {
    constexpr uint16_t kFormatError = 1;
    constexpr uint16_t kNotImplemented = 4;
    constexpr uint16_t kRefused = 5;
    constexpr uint16_t kNotAuthoritative = 9;
    constexpr uint16_t kNotInZone = 10;
    for (const uint16_t refusal : {kFormatError, kNotImplemented, kRefused, kNotAuthoritative, kNotInZone})
        if (responseCode == refusal)
            return true;
    return false;
}

} // namespace

RegisterDns::RegisterDns(uint16_t serverPort, int answerTimeoutMs)
    : ByteBuffer(kBufferCapacity), serverPort(serverPort), answerTimeoutMs(answerTimeoutMs),
      socket(platform::kInvalidSocket) {}

RegisterDns::~RegisterDns() {
    // Runs when the configuration goes away, often while another error unwinds: a failed restore
    // is logged, never thrown.
    try {
        restoreRegistration();
    } catch (const Ezo& error) {
        LOG_WARNING("Could not restore the DNS registration of %s: %s", hostName.c_str(),
                    error.toString().c_str());
    } catch (const std::exception& error) {
        LOG_WARNING("Could not restore the DNS registration of %s: %s", hostName.c_str(), error.what());
    }
    closeSocket();
}

void RegisterDns::registerClientIp(const char* name, uint32_t dnsServer, uint32_t client) {
    if (registered)
        throw Ezo(sysint::kDnsAlreadyRegistered);
    serverAddress = dnsServer;
    try {
        undoLeftover();
        hostName = name != nullptr ? name : "";
        clientAddress = client;
        getDnsRegisteredIpAddresses();
        getSoaName();
        updateClientIp({clientAddress});
    } catch (...) {
        closeSocket();
        throw;
    }
    registered = true;
    closeSocket();
    // The update replaced every record of the name, the one left behind with them.
    if (holdsDropped)
        DnsRegistrationRecord::clear(DnsRegistrationRecord::Slot::Dropped);
    if (const int result = DnsRegistrationRecord{hostName, clientAddress, previousAddresses}.save())
        LOG_WARNING("Could not keep the DNS registration of %s for a later run: %d", hostName.c_str(),
                    result);
}

void RegisterDns::undoLeftoverRegistration(uint32_t dnsServer) {
    if (registered)
        return;
    serverAddress = dnsServer;
    try {
        undoLeftover();
    } catch (...) {
        closeSocket();
        throw;
    }
    closeSocket();
}

void RegisterDns::undoLeftover() {
    const std::optional<DnsRegistrationRecord> leftover = DnsRegistrationRecord::load();
    if (!leftover)
        return;
    LOG_INFO("Undoing the DNS registration of %s an earlier run left", leftover->hostName.c_str());
    try {
        undo(*leftover);
    } catch (const Ezo& error) {
        // A server that refuses the undo will refuse it again: kept, the record would block every
        // later registration. One that did not answer, or failed, may still, so that record stays.
        if (error.getCode() != sysint::kDnsUpdateRefused || !isRefusal(lastUpdateResponse))
            throw;
        LOG_WARNING("The DNS server refused to undo the registration of %s; it is left as it is",
                    leftover->hostName.c_str());
        // Its address stays in DNS: a later registration of the name replaces it, never puts it back.
        if (DnsRegistrationRecord{leftover->hostName, leftover->address, {}}.save(
                DnsRegistrationRecord::Slot::Dropped) != 0)
            LOG_WARNING("Could not keep the address the DNS server kept for %s", leftover->hostName.c_str());
    }
    DnsRegistrationRecord::clear();
}

void RegisterDns::undo(const DnsRegistrationRecord& leftover) {
    hostName = leftover.hostName;
    clientAddress = leftover.address;
    getDnsRegisteredIpAddresses();
    // A name that no longer holds our address was changed since by someone else and stays as it is.
    if (std::find(previousAddresses.begin(), previousAddresses.end(), clientAddress) !=
        previousAddresses.end()) {
        // Ours alone gives way to the earlier addresses; beside others, ours goes alone.
        const bool alone = previousAddresses.size() == 1;
        getSoaName();
        previousAddresses = alone ? leftover.earlierAddresses : std::vector<uint32_t>{};
        registered = true;
        restoreRegistration();
    }
}

void RegisterDns::restoreRegistration() {
    if (!registered)
        return;
    registered = false;
    if (!previousAddresses.empty()) {
        updateClientIp(previousAddresses);
    } else {
        // The name had no record before ours: ours goes, so that it never names an address given back.
        DnsMessage request(nextMessageId++, DNS_FLAGS_UPDATE);
        request.addQuestion(std::make_unique<DnsQuestion>(zoneName, DNS_TYPE_SOA, DNS_CLASS_IN));
        request.addAuthority(std::make_unique<DnsRecord>(hostName, DNS_TYPE_A, DNS_CLASS_NONE, 0, 4,
                                                         reinterpret_cast<const uint8_t*>(&clientAddress)));
        sendUpdate(request);
    }
    DnsRegistrationRecord::clear();
}

void RegisterDns::getDnsRegisteredIpAddresses() {
    // A retry after a failed registration starts from what the server holds now.
    previousAddresses.clear();
    DnsMessage request(nextMessageId++, DNS_FLAGS_QUERY);
    request.addQuestion(std::make_unique<DnsQuestion>(hostName, DNS_TYPE_A, DNS_CLASS_IN));
    DnsMessage reply;
    LOG_INFO("Send Type A request");
    sendAndReceiveDnsPackage(request, reply);
    LOG_INFO("Received Type A response");
    for (const auto& record : reply.answers()) {
        if (record->getType() != DNS_TYPE_A || record->getClass() != DNS_CLASS_IN ||
            record->getDataLength() != 4 || record->getData().getLength() != 4)
            continue;
        uint32_t address = 0;
        std::memcpy(&address, record->getData().data(), 4);
        previousAddresses.push_back(address);
    }
    // An address of ours that an earlier run could not take back is no earlier owner's.
    holdsDropped = false;
    const std::optional<DnsRegistrationRecord> dropped =
        DnsRegistrationRecord::load(DnsRegistrationRecord::Slot::Dropped);
    if (!dropped || strcasecmp(dropped->hostName.c_str(), hostName.c_str()) != 0)
        return;
    const auto ours = std::remove(previousAddresses.begin(), previousAddresses.end(), dropped->address);
    holdsDropped = ours != previousAddresses.end();
    previousAddresses.erase(ours, previousAddresses.end());
}

void RegisterDns::getSoaName() {
    zoneName.clear();
    askSoa(hostName, "Send Type SOA request", "Received Type SOA response");
    if (zoneName.empty())
        askSoa(substringAfter(hostName, '.'), "Send Type SOA request, second time",
               "Received Type SOA request, second time");
    if (zoneName.empty())
        throw Ezo(sysint::kDnsNoZone);
}

void RegisterDns::askSoa(const std::string& name, const char* sendText, const char* receivedText) {
    DnsMessage request(nextMessageId++, DNS_FLAGS_QUERY);
    request.addQuestion(std::make_unique<DnsQuestion>(name, DNS_TYPE_SOA, DNS_CLASS_IN));
    DnsMessage reply;
    LOG_INFO("%s", sendText);
    sendAndReceiveDnsPackage(request, reply);
    LOG_INFO("%s", receivedText);
    for (const auto& record : reply.authorities())
        if (record->getType() == DNS_TYPE_SOA && record->getClass() == DNS_CLASS_IN)
            zoneName = record->getName();
}

void RegisterDns::updateClientIp(std::vector<uint32_t> addresses) {
    DnsMessage request(nextMessageId++, DNS_FLAGS_UPDATE);
    request.addQuestion(std::make_unique<DnsQuestion>(zoneName, DNS_TYPE_SOA, DNS_CLASS_IN));
    if (!previousAddresses.empty() || holdsDropped)
        request.addAuthority(
            std::make_unique<DnsRecord>(hostName, DNS_TYPE_ANY, DNS_CLASS_ANY, 0, 0, nullptr));
    for (const uint32_t address : addresses)
        request.addAuthority(std::make_unique<DnsRecord>(hostName, DNS_TYPE_A, DNS_CLASS_IN, 0, 4,
                                                         reinterpret_cast<const uint8_t*>(&address)));
    sendUpdate(request);
}

void RegisterDns::sendUpdate(DnsMessage& request) {
    DnsMessage reply;
    LOG_INFO("Send Type Dyn request");
    sendAndReceiveDnsPackage(request, reply);
    LOG_INFO("Received Type Dyn request");
    lastUpdateResponse = reply.header()->responseCode();
    if (lastUpdateResponse != 0)
        throw Ezo(sysint::kDnsUpdateRefused);
}
