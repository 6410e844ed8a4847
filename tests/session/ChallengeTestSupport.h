#pragma once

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

// What the authentication queue gives a challenge: at least this much room.
constexpr int kCapacity = 16000;

// A record of NUL-terminated strings in a buffer of the given capacity.
inline std::vector<uint8_t> recordOf(const std::vector<std::string>& strings, size_t capacity = kCapacity) {
    std::vector<uint8_t> record;
    for (const std::string& text : strings) {
        record.insert(record.end(), text.begin(), text.end());
        record.push_back(0);
    }
    if (record.size() < capacity)
        record.resize(capacity);
    return record;
}

inline int recordLength(const std::vector<std::string>& strings) {
    int length = 0;
    for (const std::string& text : strings)
        length += static_cast<int>(text.size()) + 1;
    return length;
}

// The strings of an answer of that length.
inline std::vector<std::string> stringsOf(const uint8_t* buffer, int length) {
    std::vector<std::string> strings;
    std::string current;
    for (int i = 0; i < length; ++i) {
        if (buffer[i] == 0)
            strings.push_back(std::exchange(current, {}));
        else
            current += static_cast<char>(buffer[i]);
    }
    EXPECT_TRUE(current.empty()) << "the answer ends inside a string";
    return strings;
}

// A ProxyClient over the fake application and launcher, with its own registry and files.
class ChallengeFixture : public testing::Test {
protected:
    void SetUp() override { makeClient(60000); }

    void makeClient(uint32_t scanResultTimeoutMs) {
        client.reset();
        ProxyClientServices services;
        services.app = &app;
        services.makeLauncher = launcher.factory();
        services.scanResultTimeoutMs = scanResultTimeoutMs;
        client = std::make_unique<ProxyClient>(services);
    }

    // Runs the challenge over a buffer of the given capacity; the answer's strings go to answer.
    int challenge(const std::vector<std::string>& strings, std::string& accessPoint,
                  std::vector<std::string>* answer = nullptr, size_t capacity = kCapacity) {
        buffer = recordOf(strings, capacity);
        const int length = client->onAuthChallenge(buffer.data(), recordLength(strings),
                                                   static_cast<int>(capacity), accessPoint);
        if (answer != nullptr)
            *answer = stringsOf(buffer.data(), length);
        return length;
    }

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    FakeLauncher launcher;
    std::unique_ptr<ProxyClient> client;
    std::vector<uint8_t> buffer;
};

} // namespace challengetest
