// Wiping secrets from memory.
#include "platform/files/SecureWipe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SecureWipe, ZeroesBuffers) {
    char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    platform::secureWipe(buffer, sizeof(buffer));
    for (char c : buffer)
        EXPECT_EQ(c, 0);
    platform::secureWipe(nullptr, 4); // nothing to wipe
}

TEST(SecureWipe, ZeroesAStringsWholeStorage) {
    std::string secret(64, 'p');
    secret.resize(3); // an earlier, longer value still sits in the storage
    const char* storage = secret.data();
    platform::secureWipe(secret);
    EXPECT_TRUE(secret.empty());
    // The storage stays the string's own (clear keeps it), so reading it is defined.
    ASSERT_EQ(secret.data(), storage);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(storage[i], 0) << i;
}

} // namespace
