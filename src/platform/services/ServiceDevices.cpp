/*
 * Keeps a service's device instance ids as a numbered list in its "Enum" registry key. Adding and
 * removing both go through editIds, which opens the key, reads the list, applies the change in
 * memory and writes the whole list back. Reading alone does not create the key. Each path first
 * checks that the service itself exists.
 */
#include "platform/services/ServiceDevices.h"

#include "platform/registry/Registry.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/Services.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace platform {
namespace {

bool serviceExists(const std::string& service) {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, serviceKey(service).c_str(), KEY_READ, &key) != kRegSuccess)
        return false;
    regCloseKey(key);
    return true;
}

// Reads the values "0" up to Count - 1. A missing Count means an empty list, and an index that
// cannot be read is skipped, so the result may be shorter than Count.
std::vector<std::string> readIds(HKEY key) {
    uint32_t count = 0;
    uint32_t size = sizeof count;
    std::vector<std::string> ids;
    if (regQueryValue(key, "Count", nullptr, &count, &size) != kRegSuccess)
        return ids;
    for (uint32_t index = 0; index < count; ++index) {
        char text[512] = {};
        // One byte of the zeroed buffer is held back, so the text stays terminated even if the
        // stored value has no zero of its own.
        uint32_t length = sizeof text - 1;
        if (regQueryValue(key, std::to_string(index).c_str(), nullptr, text, &length) == kRegSuccess)
            ids.emplace_back(text);
    }
    return ids;
}

// Rewrites the list from index 0 and deletes the values left over beyond its new end. With ids
// "0", "1", "2" and "1" taken out, Count becomes 2, "0" and "1" are written again and "2" is
// deleted; before is 3 here. The result of a deletion is ignored, as Count already leaves that
// value out.
uint32_t writeIds(HKEY key, const std::vector<std::string>& ids, size_t before) {
    int result = regSetDwordValue(key, "Count", static_cast<uint32_t>(ids.size()));
    for (size_t index = 0; result == kRegSuccess && index < ids.size(); ++index)
        result = regSetStringValue(key, std::to_string(index).c_str(), ids[index]);
    for (size_t index = ids.size(); index < before; ++index)
        regDeleteValue(key, std::to_string(index).c_str());
    return static_cast<uint32_t>(result);
}

// Opens (creating) the Enum key of an existing service.
uint32_t openEnum(const std::string& service, HKEY* key) {
    if (!serviceExists(service))
        return kServiceDoesNotExist;
    return static_cast<uint32_t>(
        regCreateKey(HKEY_LOCAL_MACHINE, (serviceKey(service) + "\\Enum").c_str(), key));
}

// Reads the list, lets edit change it and writes it back; kNoSuchDeviceInstance when edit
// finds nothing to change.
uint32_t editIds(const std::string& service, const std::function<bool(std::vector<std::string>&)>& edit) {
    HKEY key = nullptr;
    if (const uint32_t opened = openEnum(service, &key))
        return opened;
    std::vector<std::string> ids = readIds(key);
    const size_t before = ids.size();
    // When edit returns false nothing is written, so the stored list stays as it was.
    const uint32_t result = edit(ids) ? writeIds(key, ids, before) : kNoSuchDeviceInstance;
    regCloseKey(key);
    return result;
}

} // namespace

uint32_t serviceDeviceInstances(const std::string& service, std::vector<std::string>& ids) {
    if (!serviceExists(service))
        return kServiceDoesNotExist;
    // Cleared only after the check, so with 1060 the caller's list is left as it was.
    ids.clear();
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, (serviceKey(service) + "\\Enum").c_str(), KEY_READ, &key) !=
        kRegSuccess)
        return kServiceSuccess;
    ids = readIds(key);
    regCloseKey(key);
    return kServiceSuccess;
}

uint32_t addServiceDeviceInstance(const std::string& service, const std::string& id) {
    return editIds(service, [&id](std::vector<std::string>& ids) {
        ids.push_back(id);
        return true;
    });
}

uint32_t removeServiceDeviceInstance(const std::string& service, const std::string& id) {
    return editIds(service, [&id](std::vector<std::string>& ids) {
        // The comparison is exact, case included, and only the first of several equal ids is taken
        // out.
        const auto found = std::find(ids.begin(), ids.end(), id);
        if (found == ids.end())
            return false;
        ids.erase(found);
        return true;
    });
}

std::string legacyDeviceInstance(const std::string& service) {
    std::string upper = service;
    // The lambda takes an unsigned char because toupper is undefined for negative values. "beep"
    // becomes "ROOT\LEGACY_BEEP\0000".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "ROOT\\LEGACY_" + upper + "\\0000";
}

} // namespace platform
