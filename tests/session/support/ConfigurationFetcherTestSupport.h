#pragma once

// A configuration fetcher talking to the in-process test Access Point, whose hooks script the
// answers record by record, with a fake desktop application whose main window belongs to the
// test's thread (the fetching thread, as the GUI thread would be). The program's clock is a fake
// one while a test runs: time-outs pass only when a test (or a hook) moves it.
#include "app/api/WindowMessage.h"
#include "base/ezo/Ezo.h"
#include "base/objects/Reference.h"
#include "base/objects/UserCommunication.h"
#include "base/text/ByteBuffer.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/network/NetTestBasics.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tunnel/AuthListener.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "testap/ApConnection.h"
#include "testap/record/ApRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fetchtest {

using Bytes = std::vector<uint8_t>;

using nettest::kHost;
using nettest::kWaitMs;
// Longer than any test runs on the fake clock: only a moved clock ends a wait.
constexpr uint32_t kNoTimeLimit = 180000;

// Made once and never destroyed: engine and dispatcher threads may read it to their very end.
FakeClock& fakeClock();

Bytes bytesOf(const std::string& text);

std::string textOf(const ByteBuffer& buffer);

// The user at the login prompt. answer: fills in a name and password, and reports the prompt
// closed to the main window as the desktop's login listener does. Otherwise the prompt is a
// window titled like the real one that stays open until it is sent a cancel; whenShown runs once
// it is up (on the dispatcher thread).
class PromptingUser : public AuthListener {
public:
    PromptingUser(FakeAmbrel& app, bool answer);
    ~PromptingUser() override { app.windowMessages.setOnSend(nullptr); }

    int onAuthRequest(uint8_t* buffer, int, int capacity, const std::string&) override;
    int onAuthChallenge(uint8_t*, int, int, std::string&) override { return 0; }
    bool onSSORequest(const char*, std::vector<SSOField>&, const std::string&) override { return false; }

    bool wasCancelled();

    std::atomic<int> prompts{0};
    std::function<void()> whenShown; // set before the fetch

private:
    void cancel(WindowHandle window);

    FakeAmbrel& app;
    const bool answer;
    std::mutex mutex;
    std::condition_variable changed;
    WindowHandle promptWindow = 0;
    bool cancelled = false;
};

class FetcherToTestAp : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override;

    void TearDown() override;

    // Answers every record of that type with what make gives for the request's payload.
    void answer(uint8_t type, std::function<std::vector<testap::ApRecord>(const Bytes&)> make);

    // Records of that type the Access Point got, in order.
    std::vector<Bytes> receivedOfType(uint8_t type);

    // Runs the request and gives its error code; nullopt when it succeeded.
    std::optional<uint32_t> codeOf(const std::function<void()>& request, Ezo* thrown = nullptr);

    // A configuration request answered by an ALERT of that code; the fetch's error code.
    std::optional<uint32_t> fetchAgainstAlert(uint32_t code, Ezo* thrown = nullptr);

    // True once the Access Point got the CLOSE of the request's channel.
    bool waitForRequestClose();

    FakeAmbrel app; // its main window belongs to the test's thread
    uint16_t port = 0;
    Reference<ConfigurationFetcher> fetcher;
};

} // namespace fetchtest
