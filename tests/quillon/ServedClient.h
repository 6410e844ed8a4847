#pragma once

// Expectations on clients of the service protocol, shared by the tests that start the service.
#include "QuillonTestClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillontest {

// A connection to the port that has answered its challenge.
inline std::unique_ptr<QuillonTestClient> authenticatedClient(uint16_t port) {
    auto connection = std::make_unique<QuillonTestClient>(port);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_EQ(connection->authenticate().size(), 20u);
    return connection;
}

// The connection is open and served: a refused request comes back with its id.
inline void expectServed(QuillonTestClient& connection, uint32_t id) {
    ASSERT_TRUE(connection.send(QuillonTestClient::frame(0x40, QuillonTestClient::idBody(id))));
    EXPECT_EQ(connection.readFrame(), QuillonTestClient::refusedReply(id));
}

} // namespace quillontest
