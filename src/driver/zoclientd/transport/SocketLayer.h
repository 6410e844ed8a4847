#pragma once

// The system's socket layer for one application's process, inside the daemon: it opens address
// objects and endpoints on the filtered transports and makes each transport request as that layer
// would, in the process's name (its process id and a handle table of its own), so that the core
// sees the application's own requests. A request completes through its callback, in whatever
// thread completes it: at once, or later in the thread that answered or gave up a held request.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/tdi/ProcessFiles.h"
#include "platform/net/Resolve.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zoclientd {

class SocketLayer {
public:
    using Completion = std::function<void(kshim::NTSTATUS status, kshim::ULONG_PTR information)>;

    // Closes what is still open when it goes; requests still on their way keep their file objects
    // until they complete.
    explicit SocketLayer(uint32_t processId);
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;

    const uint32_t processId;

    // protocol 6, 17 or 0 opens on "\Device\Tcp", "\Device\Udp" or "\Device\RawIp"; the local
    // end-point is in network order. None on failure, with *status the create's status.
    kshim::FileObject* openAddress(uint8_t protocol, const platform::Ipv4Endpoint& local,
                                   kshim::NTSTATUS* status = nullptr);
    // The context is what the transport names the endpoint's connection by.
    kshim::FileObject* openEndpoint(uint8_t protocol, kshim::CONNECTION_CONTEXT context,
                                    kshim::NTSTATUS* status = nullptr);
    // Cleanup and close.
    void close(kshim::FileObject* file);

    void associate(kshim::FileObject* endpoint, kshim::FileObject* address, Completion done);
    void connect(kshim::FileObject* endpoint, const platform::Ipv4Endpoint& remote, Completion done);
    // A send of bytes the transport already holds for the connection (its relay's buffer): the
    // request carries only their count.
    void send(kshim::FileObject* endpoint, kshim::ULONG length, Completion done);
    void sendDatagram(kshim::FileObject* address, const platform::Ipv4Endpoint& to,
                      std::vector<uint8_t> bytes, Completion done);
    // The application's handler for the event type, as the transport will call it (through the
    // core's wrapper when it wraps that type).
    void setEventHandler(kshim::FileObject* address, kshim::LONG type, void* handler, void* context,
                         Completion done);

private:
    struct Request;
    kshim::FileObject* open(uint8_t protocol, const std::vector<uint8_t>& attributes,
                            kshim::NTSTATUS* status);
    template <typename Fill> void issue(kshim::FileObject* file, Request* request, Fill fill);

    kshim::ProcessFiles files;
};

} // namespace zoclientd
