#pragma once

#include <functional>
#include <memory>

namespace testap {

class ApConnection;
struct ApRecord;

// A built-in behaviour of the test Access Point on one connection: relaying flows, handing out
// addresses, forwarding DNS queries. Each connection makes its own from the configured factories.
// It sees, on the connection's thread, every record that no hook of the script took; it may run
// threads of its own and send from them (ApConnection queues output).
class ApService {
public:
    virtual ~ApService() = default;
    // True when it took the record.
    virtual bool handle(ApConnection& connection, const ApRecord& record) = 0;
    // The connection is ending: ends the service's threads and sockets. May come more than once;
    // no record follows.
    virtual void stop() {}
};

using ApServiceFactory = std::function<std::unique_ptr<ApService>()>;

} // namespace testap
