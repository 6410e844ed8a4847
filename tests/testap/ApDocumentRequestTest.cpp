/*
 * Tests the parser that splits a request payload into a name and a user agent, both ended by a
 * zero byte, and judges whether the form fits the record type. Type 22 must end in a single byte
 * 1, type 25 must have nothing after the agent, and another type is not well formed. The strings
 * are filled in even when the form is wrong.
 */
#include "testap/config/ApDocumentRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testap::ApDocumentRequest;

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(ApDocumentRequest, ReadsConfigurationAndFileRequests) {
    // Payloads with zero bytes are given their length, because a string built from the bare
    // literal would stop at the first zero. The first one has 4 + 1 + 6 + 1 + 1 = 13 bytes;
    // cutting it to 12 drops the closing 1.
    const struct {
        const char* name;
        uint8_t type;
        std::string payload;
        std::string expectedName;
        std::string expectedAgent;
        bool wellFormed;
    } cases[] = {
        {"configuration", 22, std::string("corp\0Ambrel\0\x01", 13), "corp", "Ambrel", true},
        {"file", 25, std::string("/zo/client.ezo\0Ambrel\0", 22), "/zo/client.ezo", "Ambrel", true},
        {"configuration without its 1", 22, std::string("corp\0Ambrel\0", 12), "corp", "Ambrel", false},
        {"configuration ending in 2", 22, std::string("corp\0Ambrel\0\x02", 13), "corp", "Ambrel", false},
        {"configuration with more", 22, std::string("corp\0Ambrel\0\x01\x01", 14), "corp", "Ambrel", false},
        {"file with a 1", 25, std::string("/zo/client.ezo\0Ambrel\0\x01", 23), "/zo/client.ezo", "Ambrel",
         false},
        {"unterminated name", 25, "/zo/client.ezo", "/zo/client.ezo", "", false},
        {"empty", 22, "", "", "", false},
        {"other type", 23, std::string("a\0b\0", 4), "a", "b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ApDocumentRequest request = ApDocumentRequest::parse(c.type, bytes(c.payload));
        EXPECT_EQ(request.type, c.type);
        // The name and agent are compared in malformed cases too: an unterminated name is still
        // returned, with an empty agent.
        EXPECT_EQ(request.name, c.expectedName);
        EXPECT_EQ(request.userAgent, c.expectedAgent);
        EXPECT_EQ(request.wellFormed, c.wellFormed);
    }
}

} // namespace
