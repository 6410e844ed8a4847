/*
 * Checks how cookies are read from an upgrade request and how ApSessionCookie uses them. Its
 * answer sets the ZOSID cookie to the session's token and notes whether the request already
 * carried that token; checks and waitForCheck give these notes back in order. install makes a
 * script answer in the same way, on top of a base answer.
 */
#include "testap/upgrade/ApSessionCookie.h"
#include "testap/ApScript.h"
#include "testap/upgrade/UpgradeRequestParser.h"

#include <gtest/gtest.h>

#include <string>

using testap::ApSessionCookie;
using testap::UpgradeRequest;

namespace {

// An empty string gives a request with no Cookie header at all, not one with an empty value.
UpgradeRequest withCookie(const std::string& cookie) {
    UpgradeRequest request;
    if (!cookie.empty())
        request.headers.emplace_back("Cookie", cookie);
    return request;
}

TEST(UpgradeRequestCookies, ParsesTheCookieHeaderIntoPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs are split at the first equals sign, so ZOSID=a=b has the value a=b. Surrounding spaces
    // go, empty parts are skipped, and a name without an equals sign gets an empty value.
    const struct {
        std::string header;
        Pairs pairs;
    } cases[] = {
        {"", {}},
        {"ZOSID=s1", {{"ZOSID", "s1"}}},
        {"ZOAK=k; ZOSID=a=b", {{"ZOAK", "k"}, {"ZOSID", "a=b"}}},
        {" A=1 ;;B ; C= ", {{"A", "1"}, {"B", ""}, {"C", ""}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.header);
        EXPECT_EQ(withCookie(entry.header).cookies(), entry.pairs);
    }
    EXPECT_EQ(withCookie("ZOAK=k; ZOSID=a=b").cookie("ZOSID"), "a=b");
    // The name must match as a whole: XZOSID merely ends in ZOSID.
    EXPECT_EQ(withCookie("XZOSID=1").cookie("ZOSID"), "");
}

TEST(ApSessionCookie, IssuesItsTokenAndTellsWhetherItCameBack) {
    ApSessionCookie session("tok3n");
    const struct {
        std::string header;
        bool carried;
    } cases[] = {
        {"", false},           {"ZOSID=tok3n", true},  {"ZOAK=x; ZOSID=tok3n", true},
        {"ZOSID=tok3", false}, {"zosid=tok3n", false}, {"ZOAK=tok3n", false},
    };
    std::vector<bool> expected;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.header);
        const testap::UpgradeAnswer answer = session.answer(withCookie(entry.header));
        EXPECT_TRUE(answer.switchesProtocols());
        EXPECT_EQ(answer.headers.back(), "Set-Cookie: ZOSID=tok3n; path=/");
        expected.push_back(entry.carried);
    }
    EXPECT_EQ(session.checks(), expected);
    // Checks count from 0, so 1 is the second case, which carried the token. Six cases leave
    // nothing at index 6, and with a time-out of 0 the wait gives up at once.
    EXPECT_EQ(session.waitForCheck(1, 0), std::optional<bool>(true));
    EXPECT_EQ(session.waitForCheck(6, 0), std::nullopt);
}

TEST(ApSessionCookie, MakesARandomTokenAndAnswersThroughTheScript) {
    ApSessionCookie first;
    ApSessionCookie second;
    EXPECT_EQ(first.token().size(), 32u);
    EXPECT_NE(first.token(), second.token());
    testap::ApScript script;
    testap::UpgradeAnswer base;
    base.body = "x";
    first.install(script, base);
    const testap::UpgradeAnswer answer = script.answerFor(withCookie("ZOSID=" + first.token()));
    EXPECT_EQ(answer.body, "x");
    EXPECT_EQ(answer.headers.back(), "Set-Cookie: ZOSID=" + first.token() + "; path=/");
    EXPECT_EQ(first.checks(), std::vector<bool>{true});
}

} // namespace
