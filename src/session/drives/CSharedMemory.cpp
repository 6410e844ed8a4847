/*
 * Joins two processes through a named memory block and a named event. The creator works in a
 * private copy, which publish() writes to the block and collect() reads back, while the opener
 * works directly on the mapped block. The opened flag tells close() and failed() which side they
 * act for.
 */
#include "session/drives/CSharedMemory.h"

#include "platform/files/SecureWipe.h"

#include <cstring>

CSharedMemory::CSharedMemory(std::string eventName, std::string mappingName)
    : eventName(std::move(eventName)), mappingName(std::move(mappingName)) {}

CSharedMemory::~CSharedMemory() {
    close();
}

bool CSharedMemory::create(uint32_t size, std::optional<uint32_t> owner) {
    // Must come before opened changes: close() needs the old value to know whether there is a
    // creator's copy to wipe.
    close();
    opened = false;
    const uint32_t error = mapping.create("/" + mappingName, size, owner);
    if (error != 0)
        return failed(kCreatingMapping, error);
    copy.assign(size, 0);
    const uint32_t eventError = event.create("/" + eventName, owner);
    // lastError can therefore be set although the call returns true.
    if (eventError != 0)
        lastError = eventError;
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

bool CSharedMemory::publish() {
    lastError = mapping.write(0, copy.data(), copy.size());
    return lastError == 0;
}

bool CSharedMemory::collect() {
    lastError = mapping.read(copy.data(), copy.size());
    return lastError == 0;
}

void CSharedMemory::close() {
    if (!opened && !copy.empty()) {
        platform::secureWipe(copy.data(), copy.size());
        // The other side's view of the block outlives the name.
        mapping.write(0, copy.data(), copy.size());
        copy.clear();
    }
    mapping.close();
    event.close();
}

bool CSharedMemory::failed(uint32_t place, uint32_t error) {
    failurePlace = place;
    lastError = error;
    // The opening side keeps its event, which the child still sets after a failed mapping.
    if (!opened)
        event.close();
    mapping.close();
    return false;
}
