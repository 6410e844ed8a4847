#pragma once

#include "base/threads/StaticMutex.h"
#include "platform/net/Resolve.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Resolves each Access Point host once per run and lets connections rotate through its addresses.
// Entries live until clearAll (never called by the program), so later changes in name resolution
// are not seen.
class HostAddressCache {
public:
    struct Entry {
        char host[256] = {}; // at most 255 characters
        uint16_t port = 0;   // of the last request, host byte order
        std::vector<platform::Ipv4Endpoint> list;
        // The address to try next; null: start at the head of list. Move it under getMutex().
        platform::Ipv4Endpoint* next = nullptr;
    };

    // The system resolver, or a stand-in for tests: 0 and the addresses, or a Winsock error number.
    using Resolver = int (*)(const std::string& host, uint16_t port,
                             std::vector<platform::Ipv4Endpoint>& out);

    static HostAddressCache* getInstance();
    // Deletes the cache and every entry; earlier results dangle afterwards.
    static void clearAll();
    // Null puts the system resolver back.
    static void setResolver(Resolver resolver);
    static SimpleMutexInterface* getMutex();

    // The entry of the host, resolving it on first use; asked with another port, the entry and
    // each of its addresses take that port. Throws Ezo 5030008 with the detail "Error" when the
    // name cannot be resolved or has no IPv4 address.
    Entry* resolve(const char* host, uint16_t port);
    // The address to connect to now (next, or the head), advancing next past it; port 0 and
    // address 0 for an entry without addresses.
    platform::Ipv4Endpoint takeNext(Entry* entry);

private:
    HostAddressCache() = default;
    ~HostAddressCache();

    std::map<std::string, Entry*> entries;
};
