/*
 * Checks how a tokenizer cuts a text at a delimiter, given either as one character or as a string.
 * Tokens are taken whole with nextToken(), or through a caller's buffer, where a long token may
 * arrive in pieces. countTokens reports what is still to be taken, so the tests compare it before
 * and after tokens are used up. An empty token and the end of the text both read as "", so loops
 * must ask hasMoreTokens.
 */
#include "base/text/StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each token into a std::string before asking for the next one, because the returned
// pointer is relied on only until then. Empty tokens are kept, since the text does not end the
// loop.
std::vector<std::string> allTokens(StringTokenizer& tokenizer) {
    std::vector<std::string> tokens;
    while (tokenizer.hasMoreTokens())
        tokens.emplace_back(tokenizer.nextToken());
    return tokens;
}

using Tokens = std::vector<std::string>;

TEST(StringTokenizer, SplitsAtACharacter) {
    struct Case {
        const char* text;
        int count;
        Tokens tokens;
    };
    // An empty text has no tokens, but a delimiter at the front yields an empty first token: ",a"
    // gives "" and "a".
    const Case cases[] = {
        {"a,,b", 3, {"a", "", "b"}}, {"a", 1, {"a"}}, {",a", 2, {"", "a"}}, {"", 0, {}},
        {"one two", 1, {"one two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringTokenizer tokenizer(c.text, ',');
        // The count must be read before allTokens drains the tokenizer, as it covers only what is
        // left.
        EXPECT_EQ(tokenizer.countTokens(), c.count);
        EXPECT_EQ(allTokens(tokenizer), c.tokens);
        EXPECT_STREQ(tokenizer.nextToken(), "");
    }
}

TEST(StringTokenizer, SplitsAtAString) {
    StringTokenizer tokenizer("key<>value<><>end", "<>");
    EXPECT_EQ(tokenizer.countTokens(), 4);
    EXPECT_EQ(allTokens(tokenizer), (Tokens{"key", "value", "", "end"}));
}

TEST(StringTokenizer, OverlappingDelimiterStringsEachCount) {
    // "aa" is found at offset 1 and again at offset 2, so two delimiters make 3 tokens. Resuming
    // after each whole find would give only "x" and "ay".
    StringTokenizer tokenizer("xaaay", "aa");
    EXPECT_EQ(tokenizer.countTokens(), 3);
}

TEST(StringTokenizer, EmptyOrNullDelimiterStringGivesTheWholeText) {
    // The cast is needed because the elements of a braced list in a range-for must all have the
    // same type.
    for (const char* delimiter : {"", static_cast<const char*>(nullptr)}) {
        StringTokenizer tokenizer("a,b", delimiter);
        EXPECT_EQ(tokenizer.countTokens(), 1);
        EXPECT_EQ(allTokens(tokenizer), (Tokens{"a,b"}));
    }
}

TEST(StringTokenizer, NullTextHasNoTokens) {
    StringTokenizer tokenizer(nullptr, ',');
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    EXPECT_EQ(tokenizer.countTokens(), 0);
    EXPECT_STREQ(tokenizer.nextToken(), "");
}

TEST(StringTokenizer, CountFollowsTheTokensTaken) {
    StringTokenizer counted("a,b,c", ',');
    EXPECT_EQ(counted.countTokens(), 3);
    counted.nextToken();
    EXPECT_EQ(counted.countTokens(), 2);

    // Counting for the first time after tokens were taken counts what is left.
    StringTokenizer late("a,b,c", ',');
    late.nextToken();
    EXPECT_EQ(late.countTokens(), 2);
    late.nextToken();
    late.nextToken();
    EXPECT_EQ(late.countTokens(), 0);
}

TEST(StringTokenizer, BoundedTokensComeInPieces) {
    StringTokenizer tokenizer("abcdef,g", ',');
    EXPECT_EQ(tokenizer.countTokens(), 2);
    // Room for three characters and the terminator, so "abcdef" comes out as "abc" and then "def".
    char buffer[4];
    EXPECT_STREQ(tokenizer.nextToken(buffer, sizeof buffer), "abc");
    EXPECT_STREQ(tokenizer.remainingText(), "def,g");
    EXPECT_EQ(tokenizer.countTokens(), 2); // the token is not finished yet
    EXPECT_STREQ(tokenizer.nextToken(buffer, sizeof buffer), "def");
    // The piece that finishes a token also consumes its delimiter, so no empty piece follows
    // "def".
    EXPECT_STREQ(tokenizer.remainingText(), "g");
    EXPECT_EQ(tokenizer.countTokens(), 1);
    EXPECT_STREQ(tokenizer.nextToken(buffer, sizeof buffer), "g");
    EXPECT_EQ(tokenizer.countTokens(), 0);
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    EXPECT_STREQ(tokenizer.nextToken(buffer, sizeof buffer), "");
    // With size 0 not even a terminator fits, so the result is null, where the call above gives
    // "".
    EXPECT_EQ(tokenizer.nextToken(buffer, 0), nullptr);
}

// Each call moves on, whether it returns a piece or null: a loop over the tokens ends.
TEST(StringTokenizer, BufferOfOneByteTakesOnlyEmptyTokens) {
    // One byte holds only the terminator. In "ab,c" both tokens are refused with null, and the
    // third call is already past the end and gives "".
    const struct {
        const char* text;
        std::vector<const char*> results; // null: refused and passed over
        const char* remaining;
    } cases[] = {
        {"ab,c", {nullptr, nullptr, ""}, ""},
        {"ab,c", {nullptr}, "c"},
        {",,a", {"", "", nullptr}, ""},
        {",", {"", ""}, ""},
        {"", {"", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StringTokenizer tokenizer(c.text, ',');
        char buffer[1] = {'x'};
        for (const char* expected : c.results) {
            const char* got = tokenizer.nextToken(buffer, 1);
            if (expected == nullptr)
                EXPECT_EQ(got, nullptr);
            else
                EXPECT_STREQ(got, expected);
        }
        EXPECT_STREQ(tokenizer.remainingText(), c.remaining);
    }
}

TEST(StringTokenizer, ALoopOverTheTokensWithAOneByteBufferEnds) {
    for (const char* delimiter : {",", "::"}) {
        SCOPED_TRACE(delimiter);
        const std::string text = std::string("alpha") + delimiter + "b" + delimiter + delimiter + "gamma";
        StringTokenizer tokenizer(text.c_str(), delimiter);
        char buffer[1];
        int calls = 0;
        // The limit of 10 calls turns a tokenizer that fails to move on into a failed test and not
        // an endless loop.
        while (tokenizer.hasMoreTokens() && calls < 10) {
            tokenizer.nextToken(buffer, 1);
            ++calls;
        }
        EXPECT_FALSE(tokenizer.hasMoreTokens());
        // "alpha", "b", the empty token and "gamma" take one call each, although three of them do
        // not fit.
        EXPECT_EQ(calls, 4);
    }
}

TEST(StringTokenizer, TokenTextStaysValidUntilTheNextCall) {
    const std::string longToken(500, 'z');
    const std::string text = "short;" + longToken + ";x";
    StringTokenizer tokenizer(text.c_str(), ';');
    // Must be compared before the next nextToken call, after which the pointer may no longer hold
    // this token.
    const char* first = tokenizer.nextToken();
    EXPECT_STREQ(first, "short");
    EXPECT_EQ(std::string(tokenizer.nextToken()), longToken);
    EXPECT_STREQ(tokenizer.nextToken(), "x");
}

} // namespace
