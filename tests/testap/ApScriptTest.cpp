/*
 * Checks what an ApScript hands out: hooks looked up by number, and the answer to an upgrade
 * request. A handler takes precedence over the fixed answer, which stays stored and applies again
 * once the handler is removed. With empty records switched on, answerFor appends a set of them to
 * the records the answer already brings.
 */
#include "testap/ApScript.h"

#include <gtest/gtest.h>

#include <typeinfo>

using testap::ApRecord;
using testap::ApScript;
using testap::UpgradeAnswer;
using testap::UpgradeRequest;

namespace {

TEST(ApScript, InstallsReplacesAndRemovesHooks) {
    ApScript script;
    EXPECT_FALSE(script.hook(9));
    // The bodies are the same, but each lambda has a type of its own, so target_type can tell
    // which one is installed.
    auto first = [](testap::ApConnection&, uint16_t, const std::vector<uint8_t>&) {};
    auto second = [](testap::ApConnection&, uint16_t, const std::vector<uint8_t>&) {};
    script.setHook(9, first);
    ASSERT_TRUE(script.hook(9));
    EXPECT_EQ(script.hook(9).target_type(), typeid(first));
    EXPECT_FALSE(script.hook(2));
    script.setHook(9, second);
    EXPECT_EQ(script.hook(9).target_type(), typeid(second));
    script.setHook(9, nullptr);
    EXPECT_FALSE(script.hook(9));
}

TEST(ApScript, AnswersWithTheFixedAnswerOrTheHandler) {
    ApScript script;
    UpgradeRequest request;
    request.headers = {{"Cookie", "ZOSID=abc"}};
    EXPECT_TRUE(script.answerFor(request).switchesProtocols());

    UpgradeAnswer refused;
    refused.statusLine = "HTTP/1.1 403 Forbidden";
    script.setUpgradeAnswer(refused);
    EXPECT_EQ(script.answerFor(request).statusLine, "HTTP/1.1 403 Forbidden");

    script.setUpgradeHandler([](const UpgradeRequest& r) {
        UpgradeAnswer answer;
        if (r.cookie("ZOSID").empty())
            answer.setCookie("ZOSID", "new");
        return answer;
    });
    // This request carries ZOSID, so the handler adds nothing and the two headers are those of a
    // default answer. The request without a cookie below gets Set-Cookie appended behind them.
    EXPECT_EQ(script.answerFor(request).headers.size(), 2u);
    EXPECT_EQ(script.answerFor(UpgradeRequest()).headers.back(), "Set-Cookie: ZOSID=new; path=/");

    script.setUpgradeHandler(nullptr);
    EXPECT_EQ(script.answerFor(request).statusLine, "HTTP/1.1 403 Forbidden");
}

TEST(ApScript, FollowsTheAnswerWithEmptyRecordsWhileSwitchedOn) {
    ApScript script;
    UpgradeAnswer answer;
    answer.recordsAfterHead = {{0, 7, {9}}};
    script.setUpgradeAnswer(answer);
    script.setSendEmptyRecords(true, 0x8003);
    // The answer's own record comes first, then eight empty ones on the given channel, except type
    // 43, which goes on channel 0.
    const std::vector<ApRecord> expected{{0, 7, {9}},      {0x8003, 9, {}},  {0, 43, {}},
                                         {0x8003, 23, {}}, {0x8003, 24, {}}, {0x8003, 26, {}},
                                         {0x8003, 81, {}}, {0x8003, 82, {}}, {0x8003, 45, {}}};
    EXPECT_EQ(script.answerFor(UpgradeRequest()).recordsAfterHead, expected);
    script.setSendEmptyRecords(false, 0);
    // One record is left, so the eight were not added to the stored answer.
    EXPECT_EQ(script.answerFor(UpgradeRequest()).recordsAfterHead.size(), 1u);
}

} // namespace
