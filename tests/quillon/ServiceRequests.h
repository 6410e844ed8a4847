#pragma once

// Requests of the work modules sent to the service running in the test (QuillonTestService.h), built
// and read back with the service's own codec.
#include "quillon/QuillonTestClient.h"
#include "quillon/QuillonTestService.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

inline std::vector<uint8_t> bytesOf(QRTPMessage& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.length());
}

// The service with its own module table, and one authenticated client.
class ServiceRequestTest : public QuillonNamespaceTest {
protected:
    void SetUp() override {
        QuillonNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(startService());
        client = connectClient();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        client.reset();
        QuillonNamespaceTest::TearDown();
    }

    std::unique_ptr<QuillonTestClient> connectClient() {
        auto connected = std::make_unique<QuillonTestClient>(helper_client_port());
        if (!connected->isConnected() || connected->authenticate().empty())
            return nullptr;
        return connected;
    }

    // Sends the request and reads its reply (a reply frame, type 0x07, read from its first item on).
    std::vector<uint8_t> ask(QRTPMessage& request) {
        EXPECT_TRUE(client->send(bytesOf(request)));
        return client->readFrame();
    }

    // The status of a reply of 11 bytes (id and status) to the request of that id; 0 after a failure.
    uint32_t statusOf(QRTPMessage& request, uint32_t requestId) {
        const std::vector<uint8_t> frame = ask(request);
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

    std::unique_ptr<QuillonTestClient> client;
};
