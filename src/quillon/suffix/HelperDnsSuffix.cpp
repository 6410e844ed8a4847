#include "quillon/suffix/HelperDnsSuffix.h"

#include "base/Logger.h"
#include "platform/Registry.h"
#include "platform/ResolvConf.h"
#include "quillon/address/HelperAddress.h"
#include "quillon/codec/QRTPMessage.h"
#include "quillon/suffix/DnsSuffixList.h"
#include "quillon/util/HelperProperty.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kDefaultResolver = "/etc/resolv.conf";
constexpr uint32_t kFailure = 0xFFFFFFFFu;

std::string& resolverPath() {
    static std::string path = kDefaultResolver;
    return path;
}

enum class ReadResult { Read, Missing, TooLong };

// A text value of at most HELPER_SEARCH_LIST_MAX characters; other failures count as missing.
ReadResult readText(const char* key, const char* name, std::string& text) {
    text.clear();
    std::vector<char> buffer(HELPER_SEARCH_LIST_MAX + 1);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (helper_property_get(key, name, &type, buffer.data(), &size) != 0)
        return size > buffer.size() ? ReadResult::TooLong : ReadResult::Missing;
    text.assign(buffer.data(), strnlen(buffer.data(), size));
    return ReadResult::Read;
}

int writeText(const char* key, const char* name, const std::string& text) {
    return helper_property_set(key, name, platform::REG_SZ, text.data(), static_cast<uint32_t>(text.size()));
}

// The suffix the service put first: the record's first entry (the rest, when the list was blank,
// are the machine's own domains).
std::string recordedSuffix(const std::string& record) {
    return record.substr(0, record.find(','));
}

struct SuffixRequest {
    uint32_t requestId = 0;
    const char* suffix = nullptr;
};

SuffixRequest readRequest(const uint8_t* frame, uint32_t length) {
    QRTPMessage request(frame, length);
    SuffixRequest read;
    request.readInt32(&read.requestId);
    request.readString(&read.suffix);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", request.type(),
           static_cast<int>(read.requestId));
    return read;
}

} // namespace

void helper_dns_suffix_set_resolver(const std::string& path) {
    resolverPath() = path.empty() ? kDefaultResolver : path;
}

DnsSuffixAdded helper_dns_suffix_put_first(const char* suffix, int* lastResult) {
    *lastResult = 0;
    if (!helper_dns_suffix_valid(suffix)) {
        LOG_AT(1, "DNS SUFFIX: REFUSED A SUFFIX THAT IS NOT A DNS NAME");
        return DnsSuffixAdded::Failed;
    }
    std::string list;
    // Lost entries are worse than a refusal: a list that cannot be read whole is not rewritten.
    if (readText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, list) == ReadResult::TooLong) {
        LOG_AT(1, "DNS SUFFIX: THE SEARCH LIST IS TOO LONG");
        return DnsSuffixAdded::Failed;
    }
    std::string domain;
    std::string dhcpDomain;
    if (helper_dns_suffix_blank(list)) {
        readText(HELPER_TCPIP_KEY, "Domain", domain);
        readText(HELPER_TCPIP_KEY, "DhcpDomain", dhcpDomain);
    }
    const DnsSuffixAddition plan = helper_dns_suffix_plan_add(list, domain, dhcpDomain, suffix);
    if (!plan.changed)
        return DnsSuffixAdded::Unchanged;
    writeText(HELPER_NETWORK_KEY, HELPER_SEARCH_LIST_VALUE, plan.record);
    *lastResult = writeText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, plan.list);
    if (*lastResult != 0) {
        LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN REGISTRY", suffix);
        return DnsSuffixAdded::Failed;
    }
    // The record is in place, so a removal takes the suffix out of the resolver too.
    platform::ResolvConf resolver(resolverPath());
    if (!resolver.putSearchFirst(suffix)) {
        *lastResult = errno;
        LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN %s, (%d)", suffix, resolverPath().c_str(), *lastResult);
        return DnsSuffixAdded::Failed;
    }
    return DnsSuffixAdded::Written;
}

int helper_address_add_dns_suffix(const char* suffix, int* lastResult) {
    return helper_dns_suffix_put_first(suffix, lastResult) == DnsSuffixAdded::Failed ? -1 : 0;
}

int helper_address_remove_dns_suffix(int* lastResult) {
    *lastResult = 0;
    std::string record;
    std::string list;
    readText(HELPER_NETWORK_KEY, HELPER_SEARCH_LIST_VALUE, record);
    readText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, list);
    const DnsSuffixRemoval plan = helper_dns_suffix_plan_remove(record, list);
    if (!plan.found) {
        helper_property_del(HELPER_SEARCH_LIST_VALUE);
        return 1;
    }
    // The resolver first: its removal can be repeated, so a failure later leaves a record to retry.
    platform::ResolvConf resolver(resolverPath());
    if (!resolver.removeSearch(recordedSuffix(record))) {
        *lastResult = errno;
        LOG_AT(2, "DNS SUFFIX: COULD NOT REMOVE DNS SUFFIX FROM %s, (%d)", resolverPath().c_str(),
               *lastResult);
        return -1;
    }
    *lastResult = writeText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, plan.list);
    if (*lastResult != 0) {
        LOG_AT(2, "DNS SUFFIX: COULD NOT REMOVE DNS SUFFIX FROM REGISTRY");
        return -1;
    }
    helper_property_del(HELPER_SEARCH_LIST_VALUE);
    return 0;
}

int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: ACQUIRE DN: %s", request.suffix);
    int lastResult = 0;
    const uint32_t status = helper_address_add_dns_suffix(request.suffix, &lastResult) == 0 ? 0 : kFailure;
    LOG_AT(3, "CMD: ADD DNS SUFFIX %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}

int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: RELEASE DN: %s", request.suffix);
    int lastResult = 0;
    const uint32_t status = helper_address_remove_dns_suffix(&lastResult) == 0 ? 0 : kFailure;
    LOG_AT(3, "CMD: RELEASE DN %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}
