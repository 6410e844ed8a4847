#pragma once

// The daemon's socket layer for datagrams, standing in for the applications whose datagrams the
// kernel redirected to it: as the system's socket layer would in the application's process, it
// opens an address object on "\Device\Udp" bound to the application's own end, registers the
// application's receive-datagram handler on it, and makes each datagram a send-datagram request.
// Requests run asynchronously (the core holds a send until its controller answers); their
// completion frees them in whatever thread it happens. Opening, sending and closing belong to one
// thread, the one in which the transport shows replies.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "platform/net/Resolve.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zoclientd {

class DatagramSocketLayer {
public:
    // What the application's handler is shown: the address object's own end (the application's
    // socket), the source as the core passes it, and the datagram.
    using Delivery =
        std::function<void(const platform::Ipv4Endpoint& application, const platform::Ipv4Endpoint& source,
                           const uint8_t* bytes, size_t length)>;

    explicit DatagramSocketLayer(Delivery delivery);
    // Closes what is still open.
    ~DatagramSocketLayer();
    DatagramSocketLayer(const DatagramSocketLayer&) = delete;
    DatagramSocketLayer& operator=(const DatagramSocketLayer&) = delete;

    // An address object of the process bound to `local`, its handler registered; none (logged)
    // when the device refused it.
    kshim::FileObject* open(kshim::HANDLE processId, const platform::Ipv4Endpoint& local);
    void sendDatagram(kshim::FileObject* address, const platform::Ipv4Endpoint& to, const uint8_t* bytes,
                      size_t length);
    void close(kshim::FileObject* address);

private:
    struct Opened {
        DatagramSocketLayer* layer;
        kshim::HANDLE processId;
        platform::Ipv4Endpoint local;
    };
    friend struct DatagramSocketLayerHandler;

    const Delivery delivery;
    std::map<kshim::FileObject*, std::unique_ptr<Opened>> opened;
};

} // namespace zoclientd
