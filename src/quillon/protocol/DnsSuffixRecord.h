#pragma once

#include <string>
#include <vector>

// The record of one suffix the service added, kept until it takes the suffix out again (also across
// a restart, so that a service that ended without its stop can still take it out): under
// HELPER_DNS_SUFFIX_KEY a REG_SZ value named by the suffix, holding '1' when the resolver's search
// line had the suffix before (it is then left there) or '0', followed by the text the addition
// put in front of the machine's search list ("" when it put nothing there).

constexpr const char* HELPER_DNS_SUFFIX_KEY = "Software\\Tarnhollow\\Ambrel\\Network\\DnsSuffix";

struct DnsSuffixRecord {
    std::string suffix;
    bool inResolverBefore = false;
    std::string listText;
};

// False when there is no record of the suffix (names compare without regard to case).
bool helper_dns_suffix_record_read(const std::string& suffix, DnsSuffixRecord& out);
// Every record, in the order of the registry.
std::vector<DnsSuffixRecord> helper_dns_suffix_records();
// 0 or -1.
int helper_dns_suffix_record_write(const DnsSuffixRecord& record);
int helper_dns_suffix_record_delete(const std::string& suffix);
