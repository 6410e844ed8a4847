/*
 * Adds a DNS suffix to the registry's search list and to the resolver file, and takes it out again
 * from a stored record. The addition works in a fixed order: check the name, look for an earlier
 * record, plan the new list, write the record, then the list, then the resolver file. The removal
 * reads that record, edits the resolver file and the list, and deletes the record last. The
 * planning itself is done by the pure functions of DnsSuffixList, while this code does the reading
 * and writing.
 */
#include "quillon/protocol/DnsSuffixEdit.h"

#include "base/log/Logger.h"
#include "platform/netconfig/ResolvConf.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/DnsSuffixList.h"
#include "quillon/protocol/DnsSuffixRecord.h"
#include "quillon/protocol/HelperProperty.h"

#include <cerrno>
#include <strings.h>

#include <cstring>
#include <vector>

namespace {

constexpr const char* kDefaultResolver = "/etc/resolv.conf";

// Returns a reference to the one stored path, so that helper_dns_suffix_set_resolver can assign
// through it and later calls see the change.
std::string& resolverPath() {
    static std::string path = kDefaultResolver;
    return path;
}

// TooLong is kept apart from Missing because an addition may treat a missing list as blank, but
// must not overwrite one it could not read.
enum class ReadResult { Read, Missing, TooLong };

// A text value of at most HELPER_SEARCH_LIST_MAX characters; other failures count as missing.
ReadResult readText(const char* key, const char* name, std::string& text) {
    text.clear();
    // One more than the limit leaves room for a terminating null: a list of 2048 characters with
    // its null fills the 2049 bytes exactly.
    std::vector<char> buffer(HELPER_SEARCH_LIST_MAX + 1);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (helper_property_get(key, name, &type, buffer.data(), &size) != 0)
        return size > buffer.size() ? ReadResult::TooLong : ReadResult::Missing;
    // The stored value may or may not end in a null; strnlen stops at the first one, or at size
    // when there is none.
    text.assign(buffer.data(), strnlen(buffer.data(), size));
    return ReadResult::Read;
}

int writeText(const char* key, const char* name, const std::string& text) {
    return helper_property_set(key, name, platform::REG_SZ, text.data(), static_cast<uint32_t>(text.size()));
}

bool inResolver(const platform::ResolvConf& resolver, const char* suffix) {
    for (const std::string& name : resolver.searchList()) {
        // DNS names do not distinguish case, so "Corp.Example" in the file counts as
        // "corp.example".
        if (strcasecmp(name.c_str(), suffix) == 0)
            return true;
    }
    return false;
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
    // The two domain values are read only for a blank list, where the plan carries them into the
    // new list behind the suffix.
    if (helper_dns_suffix_blank(list)) {
        readText(HELPER_TCPIP_KEY, "Domain", domain);
        readText(HELPER_TCPIP_KEY, "DhcpDomain", dhcpDomain);
    }
    const DnsSuffixAddition plan = helper_dns_suffix_plan_add(list, domain, dhcpDomain, suffix);
    platform::ResolvConf resolver(resolverPath());
    record.suffix = suffix;
    record.inResolverBefore = inResolver(resolver, suffix);
    // The text is left empty when the list will not change. The removal then finds nothing to take
    // out of the list and edits only the resolver file.
    record.listText = plan.changed ? plan.record : std::string();
    // Both places already have the suffix, so no record is written and a later removal leaves the
    // machine's own entries alone.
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
    // Skipped when the file already named the suffix, matching the inResolverBefore flag by which
    // the removal decides whether to take it out.
    if (!record.inResolverBefore && !resolver.putSearchFirst(suffix)) {
        *lastResult = errno;
        LOG_AT(2, "DNS SUFFIX: COULD NOT STORE %s IN %s, (%d)", suffix, resolverPath().c_str(), *lastResult);
        return DnsSuffixAdded::Failed;
    }
    return DnsSuffixAdded::Written;
}

int helper_dns_suffix_undo(const std::string& suffix, int* lastResult) {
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
    // Works on the list as it is now, not on a saved old one, so entries added since the suffix
    // was put in are kept.
    const DnsSuffixRemoval plan = helper_dns_suffix_plan_remove(record.listText, list);
    if (plan.found) {
        *lastResult = writeText(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, plan.list);
        if (*lastResult != 0) {
            LOG_AT(2, "DNS SUFFIX: COULD NOT REMOVE DNS SUFFIX FROM REGISTRY");
            return -1;
        }
    }
    // Comes last, because without the record a failed removal could not be tried again.
    helper_dns_suffix_record_delete(record.suffix);
    return 0;
}

int helper_address_remove_dns_suffix(int* lastResult) {
    *lastResult = 0;
    const std::vector<DnsSuffixRecord> records = helper_dns_suffix_records();
    int result = records.empty() ? 1 : 0;
    // One failure does not end the loop: the other suffixes are still taken out. The result stays
    // -1 from then on, and *lastResult holds the number of the latest failure.
    for (const DnsSuffixRecord& record : records) {
        int last = 0;
        if (helper_dns_suffix_undo(record.suffix, &last) < 0) {
            *lastResult = last;
            result = -1;
        }
    }
    return result;
}
