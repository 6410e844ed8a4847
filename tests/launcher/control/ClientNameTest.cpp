// Which archive names from the Access Point the launcher takes.
#include "launcher/control/ClientName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs isValidClientName over one table, which pins the accepted characters, the limit of 255
// characters and the refusal of a leading dot together.
TEST(ClientNameTest, TakesOnlyPlainFileNames) {
    const struct {
        // A std::string and not a char pointer, so that the row with an embedded NUL keeps its 3
        // bytes.
        std::string name;
        bool valid;
    } cases[] = {
        {"ProbexWindows.exe", true},
        {"a", true},
        {"v2.0.zip", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"a:b", false},
        {"a%2f", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidClientName(c.name), c.valid) << c.name;
}

} // namespace
