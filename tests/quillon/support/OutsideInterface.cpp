/*
 * Gives the network namespace a veth pair with an address and a default route, and returns "" or
 * the step that failed.
 */
#include "quillon/support/OutsideInterface.h"

#include "fixtures/network/TestNetwork.h"
#include <string>

namespace quillontest {

std::string addOutsideInterface() {
    if (!testnet::ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}))
        return "ip link add v0 failed";
    if (!testnet::ip({"addr", "add", "192.168.50.2/24", "dev", "v0"}) ||
        !testnet::ip({"link", "set", "v1", "up"}) || !testnet::ip({"link", "set", "v0", "up"}))
        return "setting up v0 failed";
    // Comes last, because the gateway is reachable only once v0 is up with its /24 address.
    if (!testnet::ip({"route", "add", "default", "via", "192.168.50.1"}))
        return "ip route add default failed";
    return "";
}

} // namespace quillontest
