/*
 * Finds the driver's own handler for a TDI event type by scanning a constant table up to a
 * sentinel row. The handlers differ in signature and are stored as void*, so a caller must convert
 * the result back to the signature of that event type.
 */
#include "driver/tdi/inbound/EventWrapperTable.h"

#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/inbound/DatagramWrappers.h"
#include "driver/tdi/inbound/EventConnect.h"
#include "driver/tdi/inbound/ReceiveWrappers.h"

#include <cstdint>

namespace zoclient {

using namespace kshim;

namespace {

// All bits set, which is -1 as a signed LONG. No real event type may use it, and a row placed
// after it would not be reached.
constexpr LONG WRAPPER_TABLE_END = static_cast<LONG>(0xFFFFFFFF);

struct EventWrapper {
    LONG type;
    void* wrapper;
};

template <class Handler> void* as_event_handler(Handler handler) {
    return reinterpret_cast<void*>(handler);
}

} // namespace

void* event_wrapper_for(LONG type) {
    static const EventWrapper wrappers[] = {
        {TDI_EVENT_CONNECT, as_event_handler(tdi_event_connect)},
        {TDI_EVENT_RECEIVE, as_event_handler(tdi_event_receive)},
        {TDI_EVENT_CHAINED_RECEIVE, as_event_handler(tdi_event_chained_receive)},
        {TDI_EVENT_RECEIVE_EXPEDITED, as_event_handler(tdi_event_receive_expedited)},
        {TDI_EVENT_CHAINED_RECEIVE_EXPEDITED, as_event_handler(tdi_event_chained_receive_expedited)},
        {TDI_EVENT_RECEIVE_DATAGRAM, as_event_handler(tdi_event_receive_datagram)},
        {TDI_EVENT_CHAINED_RECEIVE_DATAGRAM, as_event_handler(tdi_event_chained_receive_datagram)},
        {WRAPPER_TABLE_END, nullptr},
    };
    // The sentinel is tested before the row is compared, so asking for -1 also ends in null.
    for (const EventWrapper* wrapper = wrappers; wrapper->type != WRAPPER_TABLE_END; ++wrapper)
        if (wrapper->type == type)
            return wrapper->wrapper;
    return nullptr;
}

} // namespace zoclient
