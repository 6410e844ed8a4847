#pragma once

// An open instance of a device: what a transport's address object or connection endpoint is.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/object/KObject.h"

#include <string>

namespace kshim {

class Device;

class FileObject : public KObject {
public:
    explicit FileObject(Device* device) : KObject(ObjectType::File), DeviceObject(device) {}

    Device* DeviceObject;
    void* FsContext = nullptr;
    void* FsContext2 = nullptr;
    ULONG Flags = 0;
    std::string FileName;
};

} // namespace kshim
