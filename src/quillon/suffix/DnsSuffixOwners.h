#pragma once

#include "quillon/address/HelperOwnerRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The client processes a suffix was added for (HelperOwner.h): each is watched through its pidfd
// on the event loop, and once the last of a suffix's owners has ended the suffix is taken out, as
// nothing else would ask for it any more. The owners are recorded too (HelperOwnerRecord.h).
// Event-loop thread only.

// Called with the suffix whose last owner has ended.
using DnsSuffixOwnerEnded = void (*)(const std::string& suffix);
void helper_dns_suffix_owners_on_end(DnsSuffixOwnerEnded callback);

// Watches each holder that is not an owner of the suffix yet; false when a watch could not be set.
bool helper_dns_suffix_owners_add(const std::string& suffix, const std::vector<int>& holders);
// True when nobody owns the suffix or one of its owners is among the holders.
bool helper_dns_suffix_owned_by(const std::string& suffix, const std::vector<int>& holders);
// At the service's start: watches each recorded owner of the suffix that still runs; true when
// one does.
bool helper_dns_suffix_owners_resume(const std::string& suffix,
                                     const std::vector<HelperOwnerIdentity>& recorded);
// Ends the watches of the suffix.
void helper_dns_suffix_owners_drop(const std::string& suffix);
// Ends every watch.
void helper_dns_suffix_owners_clear();
