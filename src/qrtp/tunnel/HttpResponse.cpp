#include "qrtp/tunnel/HttpResponse.h"

#include "base/ezo/Ezo.h"
#include "platform/net/SocketIo.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/tls/SSLSocket.h"

namespace {

constexpr uint32_t kReadFailed = 5030005; // "Internal SSL error when reading initial http-request"

// 1 byte, 0 closed, negative an error (its Windows error number in error, 0 when not known); TLS
// records without application data are waited out.
int readByte(SSLSocket* tls, int plainSocket, char& byte, uint32_t& error) {
    error = 0;
    if (tls == nullptr)
        return platform::receiveSome(plainSocket, &byte, 1, error);
    int got;
    do
        got = tls->recv(&byte, 1);
    while (got == -2);
    if (got < 0)
        error = tls->receiveError();
    return got;
}

} // namespace

std::string readHttpLine(SSLSocket* tls, int plainSocket) {
    std::string line;
    for (;;) {
        char byte = 0;
        uint32_t error = 0;
        const int got = readByte(tls, plainSocket, byte, error);
        if (got == 0)
            throw Ezo(5030004);
        // A blocking socket whose receive time-out passed: the system says "would block", the TLS
        // layer "timed out".
        if (got < 0 && (error == qrtp::kTimedOut || error == qrtp::kWouldBlock))
            throw Ezo(qrtp::kConnectionTimedOut);
        if (got < 0)
            throw Ezo(kReadFailed);
        if (byte == '\n')
            return line;
        if (byte == '\r')
            continue;
        if (static_cast<int>(line.size()) >= kHttpLineCapacity - 1)
            throw Ezo(5030003);
        line.push_back(byte);
    }
}

int parseHttpStatusLine(const std::string& line) {
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || (line[7] != '1' && line[7] != '0') ||
        line[8] != ' ')
        return -1;
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

HttpResponse readHttpResponse(SSLSocket* tls, int plainSocket) {
    HttpResponse response;
    response.statusLine = readHttpLine(tls, plainSocket);
    response.status = parseHttpStatusLine(response.statusLine);
    if (response.status < 0)
        throw Ezo(5030006);
    size_t headerBytes = 0;
    for (std::string line = readHttpLine(tls, plainSocket); !line.empty();
         line = readHttpLine(tls, plainSocket)) {
        headerBytes += line.size();
        if (response.headers.size() == kHttpMaxHeaderLines || headerBytes > kHttpMaxHeaderBytes)
            throw Ezo(5030006);
        response.headers.push_back(std::move(line));
    }
    return response;
}
