/*
 * Fixes the text given for a system error code: a description followed by the code in brackets, or
 * the bare number if there is no description. Some descriptions must equal strerror for a matching
 * errno, the others are fixed sentences.
 */
#include "base/text/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(SystemErrorText, TextIsFollowedByTheCodeInBrackets) {
    // The codes are not errno values: 5 goes with EACCES and 10061 with ECONNREFUSED. Calling
    // strerror keeps those rows independent of the C library's wording.
    const struct {
        uint32_t code;
        std::string text;
    } table[] = {
        {2, std::string(std::strerror(ENOENT)) + " [2]"},
        {5, std::string(std::strerror(EACCES)) + " [5]"},
        {10061, std::string(std::strerror(ECONNREFUSED)) + " [10061]"},
        {259, "No more data is available. [259]"},
        {1010, "The configuration registry key is invalid. [1010]"},
        // The resolver's failures, which no errno describes.
        {11001, "No such host is known. [11001]"},
        {11002, "This is usually a temporary error during hostname resolution and means that the local "
                "server did not receive a response from an authoritative server. [11002]"},
        {11003, "A non-recoverable error occurred during a database lookup. [11003]"},
        {11004, "The requested name is valid, but no data of the requested type was found. [11004]"},
    };
    for (const auto& row : table)
        EXPECT_EQ(systemErrorText(row.code), row.text) << row.code;
    EXPECT_TRUE(systemErrorText(2).ends_with(" [2]"));
}

TEST(SystemErrorText, CodeWithoutTextIsTheBareNumber) {
    EXPECT_EQ(systemErrorText(57005), "57005");
    // The code is printed as unsigned; a signed 32-bit conversion would give -1.
    EXPECT_EQ(systemErrorText(0xFFFFFFFFu), "4294967295");
}

TEST(SystemErrorText, OutputFormReplacesAndReturnsItsString) {
    std::string out = "previous content";
    std::string& result = systemErrorText(out, 10048);
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out, std::string(std::strerror(EADDRINUSE)) + " [10048]");
}

} // namespace
