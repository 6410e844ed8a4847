/*
 * Reads and writes the description and the failure actions of an installed service as single
 * registry values. The four public methods go through setValue and getValue, which open the
 * service's key by way of openService, so an invalid name or a missing service gives the same
 * error everywhere. Failure actions are packed into 32-bit little-endian words on the way in, and
 * their size and count are checked on the way out before an action is read.
 */
#include "platform/services/ServiceSettings.h"

#include "platform/registry/Registry.h"
#include "platform/services/Services.h"

namespace platform {
namespace {

constexpr uint32_t kInvalidData = 13; // ERROR_INVALID_DATA
constexpr size_t kHeaderWords = 5;
// More than any service needs; a larger count in a stored value is taken as damage.
constexpr uint32_t kMostActions = 64;

// The service's key, opened with the access given; 1060 when the service is not installed.
uint32_t openService(const std::string& name, REGSAM access, HKEY* key) {
    // A separator in the name would lead to a key below or beside the service's own.
    if (name.empty() || name.find_first_of("\\/") != std::string::npos)
        return kServiceInvalidName;
    const std::string path = std::string(kServicesKey) + "\\" + name;
    const int opened = regOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), access, key);
    if (opened == kRegNotFound)
        return kServiceDoesNotExist;
    return static_cast<uint32_t>(opened);
}

// Appends the lowest byte first whatever the machine's byte order: 0x01020304 is stored as 04 03
// 02 01.
void putWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(word >> shift));
}

// Takes the bytes from the highest down, undoing putWord; index counts words, so index 3 reads
// bytes 12 to 15. The caller has to make sure that the vector reaches that far.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t word = 0;
    for (int part = 3; part >= 0; --part)
        word = word << 8 | bytes[index * 4 + static_cast<size_t>(part)];
    return word;
}

uint32_t setValue(const std::string& name, const char* value, uint32_t type, const void* data,
                  uint32_t size) {
    HKEY key = nullptr;
    if (const uint32_t opened = openService(name, KEY_WRITE, &key))
        return opened;
    const int result = regSetValue(key, value, type, data, size);
    regCloseKey(key);
    return static_cast<uint32_t>(result);
}

// The value's bytes; an absent value reads as empty.
uint32_t getValue(const std::string& name, const char* value, std::vector<uint8_t>& data) {
    HKEY key = nullptr;
    if (const uint32_t opened = openService(name, KEY_READ, &key))
        return opened;
    uint32_t size = 0;
    // The first query passes no buffer and only learns the size; an empty value needs no second
    // one.
    int result = regQueryValue(key, value, nullptr, nullptr, &size);
    data.assign(size, 0);
    if (result == kRegSuccess && size > 0)
        result = regQueryValue(key, value, nullptr, data.data(), &size);
    regCloseKey(key);
    // Absence is no error for these optional values, so callers see 0 with no bytes and fall back
    // to their defaults.
    if (result == kRegNotFound) {
        data.clear();
        return 0;
    }
    return static_cast<uint32_t>(result);
}

} // namespace

uint32_t ServiceSettings::changeDescription(const std::string& name, const std::string& description) {
    // The + 1 stores the terminating zero along with the text; queryDescription strips it again.
    return setValue(name, "Description", REG_SZ, description.c_str(),
                    static_cast<uint32_t>(description.size() + 1));
}

uint32_t ServiceSettings::queryDescription(const std::string& name, std::string& description) {
    std::vector<uint8_t> data;
    if (const uint32_t result = getValue(name, "Description", data))
        return result;
    description.assign(data.begin(), data.end());
    while (!description.empty() && description.back() == '\0')
        description.pop_back();
    return 0;
}

uint32_t ServiceSettings::changeFailureActions(const std::string& name,
                                               const ServiceFailureActions& actions) {
    // The same limit as in queryFailureActions, so a list that is written can also be read back.
    if (actions.actions.size() > kMostActions)
        return kInvalidData;
    std::vector<uint8_t> bytes;
    for (const uint32_t word :
         {actions.resetPeriodSeconds, 0u, 0u, static_cast<uint32_t>(actions.actions.size()), 0u})
        putWord(bytes, word);
    for (const ServiceFailureAction& action : actions.actions) {
        putWord(bytes, action.type);
        putWord(bytes, action.delayMs);
    }
    return setValue(name, "FailureActions", REG_BINARY, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t ServiceSettings::queryFailureActions(const std::string& name, ServiceFailureActions& actions) {
    std::vector<uint8_t> bytes;
    if (const uint32_t result = getValue(name, "FailureActions", bytes))
        return result;
    // Reset before the checks: a damaged value gives 13 with empty actions, and an absent one
    // gives 0 with empty actions.
    actions = ServiceFailureActions();
    if (bytes.empty())
        return 0;
    if (bytes.size() % 4 != 0 || bytes.size() < kHeaderWords * 4)
        return kInvalidData;
    const uint32_t count = wordAt(bytes, 3);
    // The size has to match the count exactly. One action takes 5 + 2 * 1 = 7 words, or 28 bytes;
    // with the count limited first, the reads below stay inside the data.
    if (count > kMostActions || bytes.size() != (kHeaderWords + 2 * static_cast<size_t>(count)) * 4)
        return kInvalidData;
    actions.resetPeriodSeconds = wordAt(bytes, 0);
    for (uint32_t index = 0; index < count; ++index)
        actions.actions.push_back(
            {wordAt(bytes, kHeaderWords + 2 * index), wordAt(bytes, kHeaderWords + 2 * index + 1)});
    return 0;
}

} // namespace platform
