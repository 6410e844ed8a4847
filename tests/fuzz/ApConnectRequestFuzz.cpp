// The connect request payload as the test Access Point reads it. A request it accepts must be one
// the client would send: the client's encoder gives back the very same bytes.
#include "FuzzSupport.h"

#include "qrtp/connect/ConnectRequest.h"
#include "testap/relay/ApConnectRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> payload(data, data + size);
    std::string why;
    const std::optional<testap::ApConnectRequest> parsed = testap::ApConnectRequest::parse(payload, why);
    if (!parsed) {
        FUZZ_CHECK(!why.empty());
        return 0;
    }
    FUZZ_CHECK(!parsed->destinationText().empty());
    ConnectRequest request;
    request.protocol = parsed->protocol;
    request.kind = parsed->kind;
    request.remotePort = parsed->port;
    request.remoteAddress = parsed->address;
    request.hostName = parsed->host;
    request.sourcePort = parsed->sourcePort;
    request.sourceAddress = parsed->sourceAddress;
    request.application = parsed->application;
    request.checksum = parsed->checksum;
    request.userAgent = parsed->userAgent;
    // The client shares a record's room between the program and the user agent.
    if (parsed->application.size() + parsed->userAgent.size() < 8000)
        FUZZ_CHECK(request.payload() == payload);
    return 0;
}
