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
std::vector<uint8_t> recordOf(const std::vector<std::string>& strings, size_t capacity = kCapacity);

int recordLength(const std::vector<std::string>& strings);

// The strings of an answer of that length.
std::vector<std::string> stringsOf(const uint8_t* buffer, int length);

// A ProxyClient over the fake application and launcher, with its own registry and files.
class ChallengeFixture : public testing::Test {
protected:
    void SetUp() override { makeClient(60000); }

    void makeClient(uint32_t scanResultTimeoutMs);

    // Runs the challenge over a buffer of the given capacity; the answer's strings go to answer.
    int challenge(const std::vector<std::string>& strings, std::string& accessPoint,
                  std::vector<std::string>* answer = nullptr, size_t capacity = kCapacity);

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    FakeLauncher launcher;
    std::unique_ptr<ProxyClient> client;
    std::vector<uint8_t> buffer;
};

} // namespace challengetest
