#include "session/drives/CSharedMemory.h"

#include "platform/SecureWipe.h"

#include <cstring>

CSharedMemory::CSharedMemory(std::string eventName, std::string mappingName)
    : eventName(std::move(eventName)), mappingName(std::move(mappingName)) {}

CSharedMemory::~CSharedMemory() {
    close();
}

bool CSharedMemory::create(uint32_t size, std::optional<uint32_t> owner) {
    close();
    opened = false;
    uint32_t error = mapping.create("/" + mappingName, size, owner);
    if (error != 0)
        return failed(kCreatingMapping, error);
    error = mapping.map();
    if (error != 0)
        return failed(kMappingCreated, error);
    std::memset(view(), 0, viewSize());
    error = event.create("/" + eventName, owner);
    if (error != 0)
        lastError = error;
    return true;
}

bool CSharedMemory::open() {
    close();
    opened = true;
    // The event first: a child that cannot reach the block still tells the parent so.
    event.open("/" + eventName);
    uint32_t error = mapping.open("/" + mappingName);
    if (error != 0)
        return failed(kOpeningMapping, error);
    error = mapping.map();
    if (error != 0)
        return failed(kMappingOpened, error);
    return true;
}

void CSharedMemory::close() {
    if (!opened && view() != nullptr)
        platform::secureWipe(view(), viewSize());
    mapping.close();
    event.close();
}

bool CSharedMemory::failed(uint32_t place, uint32_t error) {
    failurePlace = place;
    lastError = error;
    if (!opened)
        event.close();
    mapping.close();
    return false;
}
