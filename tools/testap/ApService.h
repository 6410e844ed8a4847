#pragma once

#include <functional>
#include <memory>

namespace testap {

class ApConnection;
struct ApRecord;

// A built-in behaviour of the test Access Point on one connection: relaying flows, handing out
// addresses, forwarding DNS queries. Each connection makes its own from the configured factories.
// It sees, on the connection's thread, every record that no hook of the script took; it may run
// threads of its own and send from them (ApConnection queues output). A service with sockets of its
// own may serve them on the connection's thread instead: no hand-off between threads per record.
class ApService {
public:
    virtual ~ApService() = default;
    // True when it took the record.
    virtual bool handle(ApConnection& connection, const ApRecord& record) = 0;
    // What the connection's thread waits on for the service beside the client's socket: readable
    // when the service has news (-1: nothing).
    virtual int eventDescriptor() const { return -1; }
    // Milliseconds until the service's next time-out (-1: none); the wait lasts no longer.
    virtual int millisecondsUntilDue() { return -1; }
    // On the connection's thread, after records were handled and after each wait: serves what was
    // queued meanwhile and the time-outs that are due, and the service's own sockets when ready.
    virtual void serveEvents(bool ready) { (void)ready; }
    // The connection is ending: ends the service's threads and sockets. May come more than once;
    // no record follows.
    virtual void stop() {}
};

using ApServiceFactory = std::function<std::unique_ptr<ApService>()>;

} // namespace testap
