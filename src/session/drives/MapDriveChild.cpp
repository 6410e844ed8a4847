#include "session/drives/MapDriveChild.h"

#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/drives/CSharedMemory.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlock.h"

#include <atomic>
#include <cstring>

std::optional<MapDriveChild::Request>
MapDriveChild::fromArguments(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 2 < arguments.size(); ++i) {
        const bool map = arguments[i] == "-mapdrive";
        if (map || arguments[i] == "-unmapdrive")
            return Request{!map, arguments[i + 1], arguments[i + 2]};
    }
    return std::nullopt;
}

MapDriveChild::MapDriveChild(NetworkDriveCalls calls, WindowHandle window)
    : calls(std::move(calls)), window(window) {}

bool MapDriveChild::run(const Request& request) {
    const char* prefix = request.unmap ? "[Unmap Drive]" : "[Map Drive]";
    CSharedMemory memory(request.eventName, request.mappingName);
    bool processed = false;
    if (!memory.open())
        LOG_ERROR("%s Could not open the shared memory. Details:%s", prefix,
                  systemErrorText(memory.lastError).c_str());
    else
        processed = runRecords(memory.view(), memory.viewSize(), request.unmap);
    if (!memory.namedEvent().set())
        LOG_ERROR("%s Could not notify the requesting instance", prefix);
    memory.close();
    return processed;
}

bool MapDriveChild::runRecords(uint8_t* view, size_t size, bool unmap) {
    MapDriveBlock header;
    const uint32_t recordSize = unmap ? sizeof(CUnmapDriveExecute) : sizeof(CMapDriveExecute);
    if (size >= sizeof header)
        std::memcpy(&header, view, sizeof header);
    if (size < sizeof header || !header.fits(size, recordSize)) {
        LOG_ERROR("%s The request does not fit its shared memory; nothing is done",
                  unmap ? "[Unmap Drive]" : "[Map Drive]");
        return false;
    }
    MapDriveBlock& block = *reinterpret_cast<MapDriveBlock*>(view);
    std::atomic_ref<uint32_t>(block.childWindow)
        .store(static_cast<uint32_t>(window), std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(block.childStarted).store(1, std::memory_order_release);
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        if (unmap) {
            block.records<CUnmapDriveExecute>()[i].execute(calls);
        } else {
            CMapDriveExecute& record = block.records<CMapDriveExecute>()[i];
            record.resetPointers();
            record.execute(0, calls);
        }
    }
    return true;
}
