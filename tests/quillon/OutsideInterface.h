#pragma once

// The way out of a test's network namespace toward Access Points such as 203.0.113.1: v0 (one end
// of a veth pair, v1 the other) with 192.168.50.2/24, and the default route via 192.168.50.1.
#include "fixtures/peers/TestNetwork.h"

#include <string>

namespace quillontest {

// "" or the step that failed.
inline std::string addOutsideInterface() {
    if (!testnet::ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}))
        return "ip link add v0 failed";
    if (!testnet::ip({"addr", "add", "192.168.50.2/24", "dev", "v0"}) ||
        !testnet::ip({"link", "set", "v1", "up"}) || !testnet::ip({"link", "set", "v0", "up"}))
        return "setting up v0 failed";
    if (!testnet::ip({"route", "add", "default", "via", "192.168.50.1"}))
        return "ip route add default failed";
    return "";
}

} // namespace quillontest
