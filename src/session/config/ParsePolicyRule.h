#pragma once

#include "base/objects/CountedPtr.h"
#include "qrtp/filters/FirewallRule.h"

class ConfigCache;

// One incoming-rule or outgoing-rule element: the values of its device, ipset, portset, protocol
// and action attributes, each null when absent. The device is looked up in the configuration's
// program-filter registry, so every device element must have been read before. Throws Ezo.
CountedPtr<FirewallRule> parsePolicyRule(const ConfigCache& config, const char* device, const char* ipset,
                                         const char* portset, const char* protocol, const char* action);
