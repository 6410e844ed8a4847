/*
 * Checks both halves of a scripted login step: the record type and payload bytes it sends, and
 * which client answers it accepts. Each test walks a table of steps built through ApLoginStep's
 * factories; the first compares recordType(), answerType() and payload(), the second only
 * accepts(). The steps judged in the second table are const and shared between rows, so no row can
 * change what a later one sees.
 */
#include "testap/login/ApLoginStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testap;
using Strings = std::vector<std::string>;

namespace {

// Copies by iterator range, so NULs inside a payload survive.
std::vector<uint8_t> loginBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(ApLoginStep, SendsEachKindByteForByte) {
    const struct {
        const char* name;
        ApLoginStep step;
        uint8_t type;
        uint8_t answerType;
        // Each literal comes with its length because a plain C string would end at the first NUL:
        // the form takes 2 + 15 + 9 + 4 + 6 = 36 bytes. The single sign-on literal is split after
        // \x02, since the d of "domain" would otherwise be read as a further hex digit.
        std::string payload;
    } cases[] = {
        {"form", ApLoginStep::form({{"local.password", "Password"}, {"otp", "Token"}}, {}, 1), 3, 4,
         std::string("\x02\x01local.password\0Password\0otp\0Token\0", 36)},
        {"challenge", ApLoginStep::challenge("otp", {{"message", "Code?"}}), 4, 4,
         std::string("otp\0message\0Code?\0", 18)},
        {"SecureMatrix", ApLoginStep::secureMatrix({{"matrix", "A1"}}), 4, 4,
         std::string("securematrix\0whoiam\0SECUREMATRIX\0matrix\0A1\0", 43)},
        {"endpoint check", ApLoginStep::endpointCheck("c1", "p1", "t1", "scan.exe"), 4, 4,
         std::string("probex\0serverchallenge\0c1\0serverpolicy\0p1\0target\0t1\0probexwindows\0scan.exe\0",
                     75)},
        {"single sign-on", ApLoginStep::singleSignOn("Sign on", {{SsoField::kReadOnly, "domain", "corp"}}),
         10, 11,
         std::string("Sign on\0\x02"
                     "domain\0corp\0",
                     21)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.step.recordType(), c.type);
        EXPECT_EQ(c.step.answerType(), c.answerType);
        EXPECT_EQ(c.step.payload(), loginBytes(c.payload));
    }
}

TEST(ApLoginStep, JudgesAnswers) {
    const ApLoginStep form = ApLoginStep::form({{"local.password", "Password"}}, {{"username", "u"}});
    const ApLoginStep probex = ApLoginStep::endpointCheck("c", "p", "t", "x", {{"do", "login"}});
    const ApLoginStep sso = ApLoginStep::singleSignOn("S", {}, {{"password", "s"}});
    const struct {
        const char* name;
        const ApLoginStep& step;
        // A form's answer is the mechanism name, then names and values in turn; a single sign-on
        // answer is pairs from the start. In {"local.password", "x", "username", "u"} the word
        // username is therefore the value of x, and the expected pair is missing.
        Strings answer;
        bool accepted;
    } cases[] = {
        {"form answered", form, {"local.password", "do", "login", "username", "u", "password", "p"}, true},
        {"form with another user", form, {"local.password", "username", "v"}, false},
        {"form without the user", form, {"local.password", "do", "login"}, false},
        {"a name's value is not a name", form, {"local.password", "x", "username", "u"}, false},
        {"no strings", form, {}, false},
        {"endpoint check answered", probex, {"Probex", "do", "login", "a", "1"}, true},
        {"endpoint check under another mechanism", probex, {"otp", "do", "login"}, false},
        {"single sign-on answered", sso, {"username", "u", "password", "s"}, true},
        {"single sign-on without the field", sso, {"username", "u"}, false},
        {"nothing expected", ApLoginStep::challenge("otp", {}), {"anything"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.step.accepts(c.answer), c.accepted);
    }
}

} // namespace
