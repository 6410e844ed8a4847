/*
 * Starts the service for each test, connects one client and exchanges encoded requests and replies
 * with it. ask returns the raw frame, while statusOf goes on to statusOfAnswer, which checks the
 * id and extracts the status. Replies are taken in stream order, so an answer left unread would be
 * taken for the next request's.
 */
#include "quillon/support/ServiceRequests.h"

#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/support/QuillonTestService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

std::vector<uint8_t> bytesOf(QRTPMessage& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.length());
}

void ServiceRequestTest::SetUp() {
    QuillonNamespaceTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(startService());
    client = connectClient();
    ASSERT_NE(client, nullptr);
}

void ServiceRequestTest::TearDown() {
    // The client closes its connection while the service still runs; the base TearDown then stops
    // it.
    client.reset();
    QuillonNamespaceTest::TearDown();
}

std::unique_ptr<QuillonTestClient> ServiceRequestTest::connectClient() {
    auto connected = std::make_unique<QuillonTestClient>(helper_client_port());
    if (!connected->isConnected() || connected->authenticate().empty())
        return nullptr;
    return connected;
}

std::vector<uint8_t> ServiceRequestTest::ask(QRTPMessage& request) {
    EXPECT_TRUE(client->send(bytesOf(request)));
    return client->readFrame();
}

uint32_t ServiceRequestTest::statusOf(QRTPMessage& request, uint32_t requestId) {
    EXPECT_TRUE(client->send(bytesOf(request)));
    return statusOfAnswer(*client, requestId);
}

uint32_t statusOfAnswer(QuillonTestClient& from, uint32_t requestId) {
    const std::vector<uint8_t> frame = from.readFrame();
    // Three header bytes, four of id and four of status make 11. The 0 returned otherwise comes
    // with a recorded failure, which tells it from a real status 0.
    if (frame.size() != 11) {
        ADD_FAILURE() << "no answer of 11 bytes";
        return 0;
    }
    QRTPMessage reply(frame.data(), static_cast<uint32_t>(frame.size()));
    uint32_t id = 0;
    uint32_t status = 0;
    reply.readInt32(&id);
    reply.readInt32(&status);
    EXPECT_EQ(id, requestId);
    return status;
}
