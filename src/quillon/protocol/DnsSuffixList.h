#pragma once

#include <cstddef>
#include <string>

// The rules of the machine's DNS suffix search list (comma-separated suffixes, no blanks) and of
// the one record of what the service put in front of it. Pure functions: the caller reads and
// writes the values.

constexpr std::size_t HELPER_SEARCH_LIST_MAX = 2048;
constexpr std::size_t HELPER_DNS_NAME_MAX = 253;

// Empty, or only spaces, tabs, carriage returns and line feeds.
bool helper_dns_suffix_blank(const std::string& text);
// A DNS name: dot-separated labels of 1 to 63 letters, digits, '-' and '_', none starting with '-'
// (a resolver could take it for an option), at most 253 characters in all. Anything else could carry resolver
// directives (a line end) or a second entry (a comma).
bool helper_dns_suffix_valid(const std::string& suffix);

// What an addition does. Nothing is written unless changed.
struct DnsSuffixAddition {
    bool changed = false;
    std::string list;   // the new search list
    std::string record; // what to remember for the removal
};
// Domain and DhcpDomain matter only when the list is blank.
DnsSuffixAddition helper_dns_suffix_plan_add(const std::string& list, const std::string& domain,
                                             const std::string& dhcpDomain, const std::string& suffix);

// What a removal does: found (the record as whole entries of the list) and the new list.
struct DnsSuffixRemoval {
    bool found = false;
    std::string list;
};
DnsSuffixRemoval helper_dns_suffix_plan_remove(const std::string& record, const std::string& list);
