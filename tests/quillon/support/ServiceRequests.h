#pragma once

// Requests of the work modules sent to the service running in the test (QuillonTestService.h), built
// and read back with the service's own codec.
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/support/QuillonTestService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

std::vector<uint8_t> bytesOf(QRTPMessage& message);
// The status of the client's next answer, of 11 bytes and to the request of that id; 0 after a failure.
uint32_t statusOfAnswer(QuillonTestClient& from, uint32_t requestId);

// The service with its own module table, and one authenticated client.
class ServiceRequestTest : public QuillonNamespaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<QuillonTestClient> connectClient();

    // Sends the request and reads its reply (a reply frame, type 0x07, read from its first item on).
    std::vector<uint8_t> ask(QRTPMessage& request);

    // The status of a reply of 11 bytes (id and status) to the request of that id; 0 after a failure.
    uint32_t statusOf(QRTPMessage& request, uint32_t requestId);

    std::unique_ptr<QuillonTestClient> client;
};
