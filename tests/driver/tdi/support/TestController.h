#pragma once

// The controlling process as the driver sees it: its process id, its handle table with its event,
// and its control requests, made straight to process_ioctl_request.

#include "LoadedGlobals.h"
#include "driver/common/ExceptionRange.h"
#include "driver/kshim/object/HandleTable.h"
#include "driver/kshim/sync/KEvent.h"

#include <cstdint>
#include <vector>

namespace zoclient::test {

constexpr kshim::HANDLE CONTROLLER_PID = 4242;

class Controller {
public:
    struct Answer {
        kshim::NTSTATUS status;
        uint32_t returned;
        std::vector<uint8_t> buffer;
    };

    explicit Controller(LoadedGlobals& loaded);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    Answer request(uint32_t code, std::vector<uint8_t> input, uint32_t outputLength, bool caller32 = false);
    // With this controller's event unless another handle is named.
    kshim::NTSTATUS activate(std::vector<ExceptionRange> ranges = {}, bool caller32 = false,
                             kshim::HANDLE with = 0);
    uint32_t queryStatus();

    LoadedGlobals& loaded;
    kshim::HandleTable handles;
    kshim::KEvent* event;
    kshim::HANDLE handle = 0;
};

} // namespace zoclient::test
