/*
 * Decides, on strings alone, whether a suffix is acceptable and how the comma-separated search
 * list changes when one is added or removed. An addition yields the new list and a record of the
 * text it put in front; the removal later looks for that record in whatever the list has become.
 * The two must agree on the format, entries joined by single commas without blanks.
 */
#include "quillon/protocol/DnsSuffixList.h"

namespace {

constexpr std::size_t kLabelMax = 63;

bool fits(const std::string& list, const std::string& more) {
    // The extra 1 is the comma that joins the two parts.
    return list.size() + 1 + more.size() <= HELPER_SEARCH_LIST_MAX;
}

bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

bool helper_dns_suffix_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool helper_dns_suffix_valid(const std::string& suffix) {
    if (suffix.empty() || suffix.size() > HELPER_DNS_NAME_MAX)
        return false;
    // Counts the characters of the current label. Zero at a dot or at the end means an empty
    // label, so ".a", "a..b" and "a." are all refused.
    std::size_t label = 0;
    for (const char c : suffix) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (!nameCharacter(c) || ++label > kLabelMax || (label == 1 && c == '-')) {
            return false;
        }
    }
    return label != 0;
}

DnsSuffixAddition helper_dns_suffix_plan_add(const std::string& list, const std::string& domain,
                                             const std::string& dhcpDomain, const std::string& suffix) {
    DnsSuffixAddition plan;
    if (!helper_dns_suffix_blank(list)) {
        // Also a suffix inside a longer entry counts as present.
        if (contains(list, suffix) || !fits(suffix, list))
            return plan;
        // Adding "vpn.x" to "a.com,b.com" gives "vpn.x,a.com,b.com", with only "vpn.x" recorded.
        plan.list = suffix + "," + list;
        plan.record = suffix;
        plan.changed = true;
        return plan;
    }
    if (suffix.size() > HELPER_SEARCH_LIST_MAX)
        return plan;
    std::string next = suffix;
    if (!helper_dns_suffix_blank(domain)) {
        if (contains(domain, suffix) || !fits(next, domain))
            return plan;
        next += "," + domain;
    }
    if (!helper_dns_suffix_blank(dhcpDomain)) {
        if (contains(dhcpDomain, suffix))
            return plan;
        // A DHCP domain already contained in the text so far, for example because it equals the
        // domain, is not added a second time.
        if (!contains(next, dhcpDomain)) {
            if (!fits(next, dhcpDomain))
                return plan;
            next += "," + dhcpDomain;
        }
    }
    plan.list = next;
    // The whole text is recorded, domains included, because the list was blank before: removing it
    // makes the list empty again.
    plan.record = next;
    plan.changed = true;
    return plan;
}

DnsSuffixRemoval helper_dns_suffix_plan_remove(const std::string& record, const std::string& list) {
    DnsSuffixRemoval plan;
    plan.list = list;
    if (record.empty())
        return plan;
    // Searches on from at + 1 when a match is only part of an entry. For the record "x.com" in
    // "vx.com,x.com" the match at 1 follows a 'v' and is passed over, and the one at 7 is taken.
    for (std::size_t at = list.find(record); at != std::string::npos; at = list.find(record, at + 1)) {
        const std::size_t end = at + record.size();
        if ((at == 0 || list[at - 1] == ',') && (end == list.size() || list[end] == ',')) {
            plan.found = true;
            // One comma goes with the record. At the front it is the one behind; elsewhere it is
            // the one before, so "a.com,vpn.x,b.com" without "vpn.x" becomes "a.com,b.com".
            if (at == 0)
                plan.list = end == list.size() ? std::string() : list.substr(end + 1);
            else
                plan.list = list.substr(0, at - 1) + list.substr(end);
            return plan;
        }
    }
    return plan;
}
