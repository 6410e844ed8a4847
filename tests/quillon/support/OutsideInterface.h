#pragma once

// The way out of a test's network namespace toward Access Points such as 203.0.113.1: v0 (one end
// of a veth pair, v1 the other) with 192.168.50.2/24, and the default route via 192.168.50.1.
#include "fixtures/network/TestNetwork.h"

#include <string>

namespace quillontest {

// "" or the step that failed.
std::string addOutsideInterface();

} // namespace quillontest
