#pragma once

#include <string>

// Putting a DNS suffix in front of the machine's search list (HELPER_SEARCH_LIST_VALUE under
// HELPER_TCPIP_KEY) and of the resolver's own search line, which carries it for the system's
// lookups, and taking out again exactly what was put there, by the suffix's record
// (DnsSuffixRecord.h), so that what the machine had stays. The service does this for its clients;
// a program with administrator rights does it in-process.

// The resolver configuration file the suffix goes into; "" puts back /etc/resolv.conf.
void helper_dns_suffix_set_resolver(const std::string& path);

// What putting a suffix first came to: Unchanged when it had been added already, or the machine
// had it and the list would not change; Failed when it is not a DNS name, the list is too long to
// be read, or a write failed (what was written stays recorded for the removal). *lastResult
// receives the last write's result.
enum class DnsSuffixAdded { Written, Unchanged, Failed };
DnsSuffixAdded helper_dns_suffix_put_first(const char* suffix, int* lastResult);
// Takes out what the addition of the suffix put in and deletes its record: 0 done, 1 no record of
// it, -1 a write failed (the record then stays).
int helper_dns_suffix_undo(const std::string& suffix, int* lastResult);
// Takes out every recorded suffix: 0 done, 1 none was recorded, -1 a write failed.
int helper_address_remove_dns_suffix(int* lastResult);
