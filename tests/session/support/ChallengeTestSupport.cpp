/*
 * Turns lists of strings into the NUL-terminated record a challenge works on, and back. The
 * challenge method fills the fixture's buffer, hands it to the client with its used length and
 * capacity, then reads the answer from the same buffer by the length returned. A client from
 * makeClient has to exist first.
 */
#include "session/support/ChallengeTestSupport.h"

#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeLauncher.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/hub/ProxyClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace challengetest {

std::vector<uint8_t> recordOf(const std::vector<std::string>& strings, size_t capacity) {
    std::vector<uint8_t> record;
    for (const std::string& text : strings) {
        record.insert(record.end(), text.begin(), text.end());
        record.push_back(0);
    }
    // The record is only padded with zeros here: strings longer than the capacity are kept whole,
    // not cut.
    if (record.size() < capacity)
        record.resize(capacity);
    return record;
}

int recordLength(const std::vector<std::string>& strings) {
    int length = 0;
    for (const std::string& text : strings)
        length += static_cast<int>(text.size()) + 1;
    return length;
}

std::vector<std::string> stringsOf(const uint8_t* buffer, int length) {
    std::vector<std::string> strings;
    std::string current;
    for (int i = 0; i < length; ++i) {
        // Each NUL closes a string, so the bytes a, 0, 0 give "a" and then an empty string.
        if (buffer[i] == 0)
            strings.push_back(std::exchange(current, {}));
        else
            current += static_cast<char>(buffer[i]);
    }
    EXPECT_TRUE(current.empty()) << "the answer ends inside a string";
    return strings;
}

void ChallengeFixture::makeClient(uint32_t scanResultTimeoutMs) {
    // The old client goes before its replacement is built, so two clients never share the app and
    // launcher.
    client.reset();
    ProxyClientServices services;
    services.app = &app;
    services.makeLauncher = launcher.factory();
    services.scanResultTimeoutMs = scanResultTimeoutMs;
    client = std::make_unique<ProxyClient>(services);
}

int ChallengeFixture::challenge(const std::vector<std::string>& strings, std::string& accessPoint,
                                std::vector<std::string>* answer, size_t capacity) {
    buffer = recordOf(strings, capacity);
    const int length = client->onAuthChallenge(buffer.data(), recordLength(strings),
                                               static_cast<int>(capacity), accessPoint);
    if (answer != nullptr)
        *answer = stringsOf(buffer.data(), length);
    return length;
}

} // namespace challengetest
