#include "driver/tdi/handlers/TdiHandlerTable.h"

#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/handlers/TdiPassThrough.h"
#include "driver/tdi/inbound/PostedReceive.h"
#include "driver/tdi/inbound/PostedReceiveDatagram.h"
#include "driver/tdi/inbound/SetEventHandler.h"
#include "driver/tdi/outbound/TdiAssociation.h"
#include "driver/tdi/outbound/TdiConnect.h"
#include "driver/tdi/outbound/TdiCreate.h"
#include "driver/tdi/outbound/TdiQueryInformation.h"
#include "driver/tdi/outbound/TdiSend.h"
#include "driver/tdi/outbound/TdiSendDatagram.h"

namespace zoclient {

using namespace kshim;

const TdiHandlerEntry tdi_handler_table[] = {
    {TDI_ACCEPT, tdi_pass_through},
    {TDI_ACTION, tdi_pass_through},
    {TDI_ASSOCIATE_ADDRESS, tdi_associate_address},
    {TDI_CONNECT, tdi_connect},
    {TDI_DISASSOCIATE_ADDRESS, tdi_disassociate_address},
    {TDI_DISCONNECT, tdi_pass_through},
    {TDI_LISTEN, tdi_pass_through},
    {TDI_QUERY_INFORMATION, tdi_query_information},
    {TDI_RECEIVE, tdi_receive},
    {TDI_RECEIVE_DATAGRAM, tdi_receive_datagram},
    {TDI_SEND, tdi_send},
    {TDI_SEND_DATAGRAM, tdi_send_datagram},
    {TDI_SET_EVENT_HANDLER, tdi_set_event_handler},
    {TDI_SET_INFORMATION, tdi_pass_through},
    {0, nullptr},
};

const TdiHandler tdi_create_handler = tdi_create;
const TdiHandler tdi_cleanup_handler = tdi_cleanup;

TdiHandler find_tdi_handler(uint8_t minor) {
    for (const TdiHandlerEntry* entry = tdi_handler_table; entry->minor != 0; ++entry)
        if (entry->minor == minor)
            return entry->handler;
    return nullptr;
}

NTSTATUS dispatch_tdi_request(IrpHandling& handling) {
    const TdiHandler handler = find_tdi_handler(handling.stack->MinorFunction);
    if (handler == nullptr)
        return tdi_pass_through(handling);
    return handler(handling);
}

} // namespace zoclient
