/*
 * Turns the newest held request that the controller has not been given into a record for it. The
 * buffer is zeroed first, so it holds no old bytes even when there is no request to report.
 */
#include "driver/tdi/pending/PolicyInfoHandout.h"

#include "driver/common/PolicyInfo.h"
#include "driver/tdi/pending/PendingIrpObject.h"

#include <cstring>

namespace zoclient {

uint8_t* get_policy_info_not_sent_to_tunnel(DriverGlobals* globals, uint8_t* out) {
    std::memset(out, 0, PolicyInfo::SIZE);
    // This already marks the request as handed out, so the next call moves on to another one.
    const PendingIrpObject* object = take_request_not_sent_to_tunnel(globals);
    if (object == nullptr)
        return nullptr;
    PolicyInfo info;
    info.protocol = object->protocol_;
    info.remoteAddress = object->remote_address;
    info.remotePort = object->remote_port;
    info.localAddress = object->local_address;
    info.localPort = object->local_port;
    info.requestId = object->request_id;
    info.direction = object->direction_;
    // Process ids fit the record's 32 bits.
    info.processId = static_cast<uint32_t>(object->process_id);
    info.write(out);
    return out;
}

} // namespace zoclient
