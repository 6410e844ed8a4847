/*
 * Serves one drive hand-off in the child process. The command line yields the kind of request and
 * the two names, then the shared memory is opened, its records are run one after the other and the
 * event is set. The records are run in place, so their results are already in the block when the
 * parent is told.
 */
#include "session/drives/MapDriveChild.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/text/SystemErrorText.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/drives/CSharedMemory.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlock.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

std::optional<MapDriveChild::Request>
MapDriveChild::fromArguments(const std::vector<std::string>& arguments) {
    std::optional<Request> request;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const bool map = compareNoCase(arguments[i], "-mapdrive") == 0;
        // An unmap option counts only while no request was found, but a later map option replaces
        // it and ends the search: "-unmapdrive A B -mapdrive C D" gives a map request with the
        // names C and D.
        if (!map && (compareNoCase(arguments[i], "-unmapdrive") != 0 || request))
            continue;
        request = Request{!map, {}, {}};
        if (i + 2 < arguments.size()) {
            request->eventName = arguments[i + 1];
            request->mappingName = arguments[i + 2];
        }
        if (map)
            break;
    }
    return request;
}

MapDriveChild::MapDriveChild(NetworkDriveCalls calls, WindowHandle window)
    : calls(std::move(calls)), window(window) {}

bool MapDriveChild::run(const Request& request) {
    const char* prefix = request.unmap ? "[Inst UnMap Drive]" : "[Inst Map Drive]";
    LOG_INFO("%s", request.unmap ? "->UnMap drive request comes." : "->Map drive request comes.");
    bool processed = false;
    if (request.eventName.empty() || request.mappingName.empty())
        LOG_ERROR("%s Failed to process map drive request. Some id does not set in parent", prefix);
    else
        processed = serve(request, prefix);
    LOG_INFO("%s Map dirve Finished. I quit. [pid:%u]", prefix, static_cast<unsigned>(getpid()));
    return processed;
}

bool MapDriveChild::serve(const Request& request, const char* prefix) {
    CSharedMemory memory(request.eventName, request.mappingName);
    bool processed = false;
    if (!memory.open())
        LOG_ERROR("%s Failed to open share memory. Details:%s", prefix,
                  systemErrorText(memory.lastError).c_str());
    else
        processed = runRecords(memory.view(), memory.viewSize(), request.unmap, prefix);
    // Comes after the records, because the parent reads the results once it is signalled.
    if (memory.namedEvent().set())
        LOG_INFO("%s Notified parent. Job finished.->", prefix);
    else
        LOG_ERROR("%s Could not notify the requesting instance", prefix);
    memory.close();
    return processed;
}

bool MapDriveChild::runRecords(uint8_t* view, size_t size, bool unmap, const char* prefix) {
    MapDriveBlock header;
    const uint32_t recordSize = unmap ? sizeof(CUnmapDriveExecute) : sizeof(CMapDriveExecute);
    // The check and the loop below both use this private copy, so a count changed in the block
    // afterwards cannot lead the loop past the checked size.
    if (size >= sizeof header)
        std::memcpy(&header, view, sizeof header);
    if (size < sizeof header || !header.fits(size, recordSize)) {
        LOG_ERROR("%s The request does not fit its shared memory; nothing is done", prefix);
        return false;
    }
    MapDriveBlock& block = *reinterpret_cast<MapDriveBlock*>(view);
    std::atomic_ref<uint32_t>(block.childWindow)
        .store(static_cast<uint32_t>(window), std::memory_order_relaxed);
    // Stored after childWindow and with release order, so that the mark does not become visible
    // ahead of the window. It is set before the first record runs and says nothing about the
    // records' results.
    std::atomic_ref<uint32_t>(block.childStarted).store(1, std::memory_order_release);
    for (uint32_t i = 0; i < header.recordCount; ++i) {
        if (unmap) {
            block.records<CUnmapDriveExecute>()[i].execute(calls);
        } else {
            CMapDriveExecute& record = block.records<CMapDriveExecute>()[i];
            // The markers were written by the other process; they are derived anew from the text
            // before execute() relies on them.
            record.resetPointers();
            record.execute(0, calls);
        }
    }
    return true;
}
