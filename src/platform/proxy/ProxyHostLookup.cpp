#include "platform/proxy/ProxyHostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

int numericHostCheck(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (result != nullptr)
        ::freeaddrinfo(result);
    switch (error) {
    case 0:
        return 0;
    case EAI_NONAME:
        return 11001;
    case EAI_MEMORY:
        return 8;
    case EAI_AGAIN:
        return 11002;
    default:
        return 11003;
    }
}

bool inetAddr(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (text.empty() || ::inet_aton(text.c_str(), &parsed) == 0)
        return false;
    address = parsed.s_addr;
    return true;
}

bool hostName(std::string& name) {
    char buffer[254] = {};
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0)
        return false;
    name = buffer;
    return true;
}

} // namespace platform
