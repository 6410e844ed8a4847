/*
 * Wraps the test client in gtest expectations, so a failed connection, handshake or reply is
 * reported as a test failure.
 */
#include "quillon/support/ServedClient.h"

#include "quillon/support/QuillonTestClient.h"
#include <gtest/gtest.h>
#include <memory>

namespace quillontest {

std::unique_ptr<QuillonTestClient> authenticatedClient(uint16_t port) {
    auto connection = std::make_unique<QuillonTestClient>(port);
    EXPECT_TRUE(connection->isConnected());
    // authenticate returns the 20-byte nonce, or nothing when the challenge came short; this does
    // not show that the answer was accepted.
    EXPECT_EQ(connection->authenticate().size(), 20u);
    return connection;
}

void expectServed(QuillonTestClient& connection, uint32_t id) {
    ASSERT_TRUE(connection.send(QuillonTestClient::frame(0x40, QuillonTestClient::idBody(id))));
    EXPECT_EQ(connection.readFrame(), QuillonTestClient::refusedReply(id));
}

} // namespace quillontest
