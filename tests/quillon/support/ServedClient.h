#pragma once

// Expectations on clients of the service protocol, shared by the tests that start the service.
#include "quillon/support/QuillonTestClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillontest {

// A connection to the port that has answered its challenge.
std::unique_ptr<QuillonTestClient> authenticatedClient(uint16_t port);

// The connection is open and served: a refused request comes back with its id.
void expectServed(QuillonTestClient& connection, uint32_t id);

} // namespace quillontest
