/*
 * Moves a list of strings between a cache held by a derived class and one registry value. Loading
 * reads the value and hands it to applyStored; saving takes a snapshot from storedStrings and
 * writes it. The counters changes and saved tell whether the cache is ahead of the registry, and
 * the flag saving leaves the writing to one thread at a time.
 */
#include "session/stores/StoredList.h"

#include "app/api/AmbrelRegistry.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/registry/Registry.h"
#include "session/stores/MultiString.h"

using namespace platform;

StoredList::StoredList(const char* valueName) : valueName(valueName) {}

void StoredList::loadStored(bool always) {
    {
        ScopedLock lock(&mutex);
        if (loaded && !always)
            return;
    }
    std::vector<std::string> strings = readValue();
    ScopedLock lock(&mutex);
    // Two threads may both have read the value unlocked. The second one drops its strings here, or
    // they would be applied twice.
    if (loaded && !always)
        return;
    loaded = true;
    applyStored(std::move(strings));
}

int StoredList::save() {
    ScopedLock lock(&mutex);
    // The writing thread compares the counters again after each write and so picks up this change.
    // Success here does not mean that the change is stored yet.
    if (saving)
        return kRegSuccess;
    saving = true;
    int result = kRegSuccess;
    try {
        while (saved != changes) {
            // The count is taken under the same lock as the snapshot. If changes goes from 5 to 6
            // during the write, saved becomes 5 and the loop writes once more.
            const std::uint64_t target = changes;
            const std::vector<std::string> strings = storedStrings();
            lock.unlock();
            result = writeValue(strings);
            lock.relock(&mutex);
            saved = target;
        }
    } catch (...) {
        saving = false;
        throw;
    }
    saving = false;
    return result;
}

std::vector<std::string> StoredList::readValue() const {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_CURRENT_USER, AmbrelRegistry::kKey, KEY_READ, &key) != kRegSuccess)
        return {};
    std::uint32_t type = REG_NONE;
    std::uint32_t size = 0;
    // Without a buffer the query gives only the type and the size needed.
    int status = regQueryValue(key, valueName.c_str(), &type, nullptr, &size);
    std::vector<std::uint8_t> data;
    if (status == kRegSuccess && type == REG_MULTI_SZ) {
        // The value may grow between asking its size and reading it.
        do {
            data.resize(size);
            status = regQueryValue(key, valueName.c_str(), &type, data.data(), &size);
        } while (status == kRegMoreData);
        data.resize(status == kRegSuccess ? size : 0);
    }
    regCloseKey(key);
    // The type is tested again because the value may have been replaced between the two queries.
    if (status != kRegSuccess || type != REG_MULTI_SZ)
        return {};
    return splitMultiString(data.data(), data.size());
}

int StoredList::writeValue(const std::vector<std::string>& strings) const {
    HKEY key = nullptr;
    int status;
    // The key is opened and not created here, as deleting a value needs no new key. A failure on
    // this path is returned but not logged.
    if (strings.empty()) {
        status = regOpenKey(HKEY_CURRENT_USER, AmbrelRegistry::kKey, KEY_WRITE, &key);
        if (status == kRegSuccess)
            status = regDeleteValue(key, valueName.c_str());
    } else {
        status = regCreateKey(HKEY_CURRENT_USER, AmbrelRegistry::kKey, &key);
        const std::vector<std::uint8_t> data = joinMultiString(strings);
        if (status == kRegSuccess)
            status = regSetValue(key, valueName.c_str(), REG_MULTI_SZ, data.data(),
                                 static_cast<std::uint32_t>(data.size()));
        if (status != kRegSuccess)
            LOG_WARNING("Could not store the list \"%s\" [%d]", valueName.c_str(), status);
    }
    if (key != nullptr)
        regCloseKey(key);
    return status;
}
