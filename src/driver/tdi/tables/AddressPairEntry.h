#pragma once

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"

namespace zoclient {

// (address object, connection context) -> endpoint, chained in its bucket.
struct AddressPairEntry {
    AddressPairEntry* next = nullptr;
    kshim::FileObject* address_object = nullptr;
    kshim::CONNECTION_CONTEXT context = nullptr;
    kshim::FileObject* endpoint = nullptr;
};

} // namespace zoclient
