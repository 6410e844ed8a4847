#pragma once

#include "platform/process/NamedEvent.h"
#include "platform/process/NamedSharedMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One named block of shared memory and one named event, as the program and its drive-mapping
// child share them. The names are GUID texts; the system objects are "/" and the name. The creator
// makes both exclusively with mode 0600 for one account; the other side opens them.
class CSharedMemory {
public:
    // failurePlace: the step that failed.
    static constexpr uint32_t kCreatingMapping = 35;
    static constexpr uint32_t kMappingCreated = 42;
    static constexpr uint32_t kOpeningMapping = 67;
    static constexpr uint32_t kMappingOpened = 74;

    CSharedMemory(std::string eventName, std::string mappingName);
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Makes the mapping of size zero bytes and the event (not set), both given to owner when set
    // (which needs root), and a view of zero bytes. True when the mapping exists; the event does
    // not count. The creator's view is its own copy, never a mapping of the block: the owner may
    // cut the block short at any time, and the creator would die touching the lost part.
    bool create(uint32_t size, std::optional<uint32_t> owner);
    // Opens both; true when the mapping and its view exist.
    bool open();
    // The creator's copy into the block, and the block back into the copy; false (lastError set)
    // when the block cannot be written or was cut short.
    bool publish();
    bool collect();
    // Unmaps the view, closes the mapping and the event. The creator wipes the view and the block
    // first (it holds passwords in clear) and removes both names.
    void close();

    uint8_t* view() { return opened ? mapping.data() : copy.data(); }
    size_t viewSize() const { return opened ? mapping.size() : copy.size(); }
    platform::NamedEvent& namedEvent() { return event; }

    std::string eventName;
    std::string mappingName;
    bool opened = false;
    uint32_t lastError = 0;
    uint32_t failurePlace = 0;

private:
    // Records the error of a failed step and closes everything.
    bool failed(uint32_t place, uint32_t error);

    platform::NamedSharedMemory mapping;
    platform::NamedEvent event;
    std::vector<uint8_t> copy; // the creator's view
};
