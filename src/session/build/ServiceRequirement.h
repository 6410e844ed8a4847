#pragma once

class ConfigCache;
struct ProxyClientServices;

// Before anything of a configuration is applied: when it asks for work only the privileged service
// can do for this user (a virtual address, DNS suffixes, a command run as administrator) and that
// service cannot be used, the load fails with the reason (not installed, not running, no answer),
// rather than loading with those settings silently missing. A program with administrator rights
// does the work itself and needs no service.
void requirePrivilegedService(const ConfigCache& config, const ProxyClientServices& services);
