#include "quillon/suffix/HelperDnsSuffix.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "platform/netconfig/ResolvConf.h"
#include "quillon/address/HelperAddress.h"
#include "quillon/address/HelperOwner.h"
#include "quillon/codec/QRTPMessage.h"
#include "quillon/suffix/DnsSuffixList.h"
#include "quillon/suffix/DnsSuffixOwners.h"
#include "quillon/suffix/DnsSuffixRecord.h"
#include "quillon/util/HelperProperty.h"

#include <cerrno>
#include <strings.h>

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

bool inResolver(const platform::ResolvConf& resolver, const char* suffix) {
    for (const std::string& name : resolver.searchList()) {
        if (strcasecmp(name.c_str(), suffix) == 0)
            return true;
    }
    return false;
}

bool recorded(const char* suffix) {
    DnsSuffixRecord record;
    return helper_dns_suffix_record_read(suffix, record);
}

void ownerEnded(const std::string& suffix) {
    int lastResult = 0;
    helper_dns_suffix_take_out(suffix, &lastResult);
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
    DnsSuffixRecord record;
    if (helper_dns_suffix_record_read(suffix, record))
        return DnsSuffixAdded::Unchanged;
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
    platform::ResolvConf resolver(resolverPath());
    record.suffix = suffix;
    record.inResolverBefore = inResolver(resolver, suffix);
    record.listText = plan.changed ? plan.record : std::string();
    if (!plan.changed && record.inResolverBefore)
        return DnsSuffixAdded::Unchanged;
    // Recorded first, so that whatever follows can be taken out again.
    *lastResult = helper_dns_suffix_record_write(record);
    if (*lastResult != 0) {
        LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN REGISTRY", suffix);
        return DnsSuffixAdded::Failed;
    }
    if (plan.changed) {
        *lastResult = writeText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, plan.list);
        if (*lastResult != 0) {
            LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN REGISTRY", suffix);
            return DnsSuffixAdded::Failed;
        }
    }
    if (!record.inResolverBefore && !resolver.putSearchFirst(suffix)) {
        *lastResult = errno;
        LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN %s, (%d)", suffix, resolverPath().c_str(), *lastResult);
        return DnsSuffixAdded::Failed;
    }
    return DnsSuffixAdded::Written;
}

int helper_address_add_dns_suffix(const char* suffix, int* lastResult) {
    return helper_dns_suffix_put_first(suffix, lastResult) == DnsSuffixAdded::Failed ? -1 : 0;
}

int helper_dns_suffix_take_out(const std::string& suffix, int* lastResult) {
    *lastResult = 0;
    DnsSuffixRecord record;
    if (!helper_dns_suffix_record_read(suffix, record))
        return 1;
    // What the machine had stays. Each step can be repeated, so a failure keeps the record to retry.
    platform::ResolvConf resolver(resolverPath());
    if (!record.inResolverBefore && !resolver.removeSearch(record.suffix)) {
        *lastResult = errno;
        LOG_AT(2, "DNS SUFFIX: COULD NOT REMOVE DNS SUFFIX FROM %s, (%d)", resolverPath().c_str(),
               *lastResult);
        return -1;
    }
    std::string list;
    readText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, list);
    const DnsSuffixRemoval plan = helper_dns_suffix_plan_remove(record.listText, list);
    if (plan.found) {
        *lastResult = writeText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, plan.list);
        if (*lastResult != 0) {
            LOG_AT(2, "DNS SUFFIX: COULD NOT REMOVE DNS SUFFIX FROM REGISTRY");
            return -1;
        }
    }
    helper_dns_suffix_record_delete(record.suffix);
    helper_dns_suffix_owners_drop(record.suffix);
    return 0;
}

int helper_address_remove_dns_suffix(int* lastResult) {
    *lastResult = 0;
    const std::vector<DnsSuffixRecord> records = helper_dns_suffix_records();
    int result = records.empty() ? 1 : 0;
    for (const DnsSuffixRecord& record : records) {
        int last = 0;
        if (helper_dns_suffix_take_out(record.suffix, &last) < 0) {
            *lastResult = last;
            result = -1;
        }
    }
    return result;
}

int helper_dns_suffix_init() {
    helper_dns_suffix_owners_on_end(ownerEnded);
    int lastResult = 0;
    helper_address_remove_dns_suffix(&lastResult);
    return 0;
}

void helper_dns_suffix_fini() {
    int lastResult = 0;
    helper_address_remove_dns_suffix(&lastResult);
    helper_dns_suffix_owners_clear();
}

int helper_add_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: ACQUIRE DN: %s", request.suffix);
    const std::vector<int> holders = helper_owner_holders(connection);
    uint32_t status = kFailure;
    int lastResult = 0;
    if (!helper_dns_suffix_owned_by(request.suffix, holders)) {
        LOG_AT(1, "DNS SUFFIX: %s BELONGS TO ANOTHER CLIENT", request.suffix);
    } else if (helper_address_add_dns_suffix(request.suffix, &lastResult) == 0) {
        status = 0;
        // A suffix that nothing would take out while the service runs is not left in.
        if (recorded(request.suffix) && !helper_dns_suffix_owners_add(request.suffix, holders)) {
            helper_dns_suffix_take_out(request.suffix, &lastResult);
            status = kFailure;
        }
    }
    LOG_AT(3, "CMD: ADD DNS SUFFIX %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}

int helper_remove_dns_suffix(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    const SuffixRequest request = readRequest(frame, length);
    LOG_AT(4, "CMD: RELEASE DN: %s", request.suffix);
    uint32_t status = kFailure;
    int lastResult = 0;
    if (!helper_dns_suffix_owned_by(request.suffix, helper_owner_holders(connection)))
        LOG_AT(1, "DNS SUFFIX: %s BELONGS TO ANOTHER CLIENT", request.suffix);
    else if (helper_dns_suffix_take_out(request.suffix, &lastResult) == 0)
        status = 0;
    LOG_AT(3, "CMD: RELEASE DN %s %s", request.suffix, status == 0 ? "SUCCESS" : "FAILED");
    return helper_address_reply(request.requestId, status, connection);
}
