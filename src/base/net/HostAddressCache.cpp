/*
 * Keeps the IPv4 addresses of resolved hosts in one shared, mutex-guarded cache and deals them out
 * in turn. resolve finds or creates the entry of a host, and takeNext then hands out its addresses
 * one by one. Entries belong to the cache and have no expiry: clearAll frees them, after which
 * entry pointers obtained earlier must not be used.
 */
#include "base/net/HostAddressCache.h"

#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"

#include <atomic>
#include <cstring>

namespace {

constinit StaticMutex cacheMutex;
HostAddressCache* cacheInstance = nullptr; // guarded by cacheMutex
// Atomic because setResolver stores it without taking cacheMutex.
std::atomic<HostAddressCache::Resolver> installedResolver{nullptr};

constexpr uint32_t noData = 11004; // WSANO_DATA: the name has no address of the asked type

uint16_t toNetworkOrder(uint16_t port) {
    // High byte first whatever the machine's own order: 443 (0x01BB) is stored as 01, BB.
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

HostAddressCache* HostAddressCache::getInstance() {
    ScopedLock lock(&cacheMutex);
    if (cacheInstance == nullptr)
        cacheInstance = new HostAddressCache();
    return cacheInstance;
}

void HostAddressCache::clearAll() {
    ScopedLock lock(&cacheMutex);
    delete cacheInstance;
    cacheInstance = nullptr;
}

HostAddressCache::~HostAddressCache() {
    for (auto& [host, entry] : entries)
        delete entry;
}

void HostAddressCache::setResolver(Resolver resolver) {
    installedResolver.store(resolver);
}

SimpleMutexInterface* HostAddressCache::getMutex() {
    return &cacheMutex;
}

HostAddressCache::Entry* HostAddressCache::resolve(const char* host, uint16_t port) {
    const std::string name = host != nullptr ? host : "";
    ScopedLock lock(&cacheMutex);
    if (auto found = entries.find(name); found != entries.end()) {
        Entry* entry = found->second;
        // The port is not part of the key: a change rewrites the shared entry for all its holders.
        if (entry->port != port) {
            entry->port = port;
            for (platform::Ipv4Endpoint& address : entry->list)
                address.port = toNetworkOrder(port);
        }
        return entry;
    }

    std::vector<platform::Ipv4Endpoint> list;
    const Resolver resolver = installedResolver.load();
    int error = resolver != nullptr ? resolver(name, port, list) : platform::resolveTcpIpv4(name, port, list);
    if (error == 0 && list.empty())
        error = noData;
    // Thrown before an entry exists, so a failure is not remembered and the next call asks the
    // resolver again.
    if (error != 0)
        throw Ezo(5030008, "Error", systemErrorText(static_cast<uint32_t>(error)));

    auto* entry = new Entry();
    std::strncpy(entry->host, name.c_str(), sizeof entry->host - 1);
    entry->port = port;
    entry->list = std::move(list);
    entries[name] = entry;
    return entry;
}

platform::Ipv4Endpoint HostAddressCache::takeNext(Entry* entry) {
    ScopedLock lock(&cacheMutex);
    if (entry == nullptr || entry->list.empty())
        return platform::Ipv4Endpoint{};
    platform::Ipv4Endpoint* current = entry->next != nullptr ? entry->next : entry->list.data();
    const platform::Ipv4Endpoint* end = entry->list.data() + entry->list.size();
    // A null next means the front of the list: with three addresses the calls give 0, 1, 2, 0. It
    // points into the list's storage, so the list must not be resized.
    entry->next = current + 1 != end ? current + 1 : nullptr;
    return *current;
}
