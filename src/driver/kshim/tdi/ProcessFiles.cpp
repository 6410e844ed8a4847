/*
 * Opens and closes files on behalf of one process, with its id and handle table in place for the
 * duration of the call. An opened file is entered in the handle table and in a map from file to
 * handle, which later calls search. The mutex guards that map and is not held while the file
 * itself is opened or closed.
 */
#include "driver/kshim/tdi/ProcessFiles.h"

#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/object/HandleTableScope.h"

namespace kshim {

ProcessFiles::ProcessFiles(HANDLE processId) : processId(processId) {}

ProcessFiles::~ProcessFiles() {
    std::map<FileObject*, HANDLE> still;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy, because close takes entries out of the map and locks the same mutex.
        still = opened;
    }
    for (const auto& [file, handle] : still)
        close(file);
}

FileObject* ProcessFiles::open(const char* device, const std::vector<uint8_t>& attribute, NTSTATUS* status) {
    ProcessScope process(processId);
    HandleTableScope scope(handles);
    FileObject* file = nullptr;
    const NTSTATUS opening = openFile(device, attribute.empty() ? nullptr : attribute.data(),
                                      static_cast<ULONG>(attribute.size()), &file);
    if (status != nullptr)
        *status = opening;
    if (!NT_SUCCESS(opening))
        return nullptr;
    const HANDLE handle = handles.insert(file);
    std::lock_guard<std::mutex> lock(mutex);
    opened[file] = handle;
    return file;
}

void ProcessFiles::close(FileObject* file) {
    HANDLE handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = opened.find(file);
        if (found == opened.end())
            return;
        handle = found->second;
        // Taken out before the closing starts, so a second close of the same file finds nothing
        // and returns.
        opened.erase(found);
    }
    ProcessScope process(processId);
    HandleTableScope scope(handles);
    closeFile(file);
    handles.close(handle);
}

HANDLE ProcessFiles::handleOf(FileObject* file) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = opened.find(file);
    return found == opened.end() ? 0 : found->second;
}

} // namespace kshim
