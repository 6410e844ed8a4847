#pragma once

// The header of a redirected connection, sent on the connection as its first bytes. Everything it
// needs is allocated before the connect goes down, so a connection never runs without its header:
// no pool fails the connect, and a header the transport does not take ends the connection.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Device.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"

namespace zoclient {

struct EndpointPair;
struct RedirectHeaderSend;

// The request, descriptor and bytes of a header; none when the pool has none.
RedirectHeaderSend* prepare_redirect_header(kshim::Device* lower, kshim::FileObject* connection,
                                            const EndpointPair& remoteAsked, kshim::HANDLE processId);
void discard_redirect_header(RedirectHeaderSend* header);

// Sends the header on the connection whose connect completed with success and holds that connect's
// completion until the transport has answered the header: taken, the connect completes as it
// stands; refused or taken short, the connection is disconnected and the connect fails.
void send_redirect_header(RedirectHeaderSend* header, kshim::Irp* connect);

} // namespace zoclient
