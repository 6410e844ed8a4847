/*
 * Writes the given commands as one multi-string registry value under the service's key, replacing
 * the list that was there.
 */
#include "quillon/support/AllowedCommands.h"

#include "platform/registry/Registry.h"
#include "quillon/execute/HelperExecuteAllowed.h"
#include "quillon/protocol/HelperProperty.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

void allowCommands(const std::vector<std::string>& commands) {
    // Each command keeps a null of its own as separator: {"a", "b"} becomes "a\0b\0".
    std::string list;
    for (const std::string& command : commands)
        list += command + '\0';
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    EXPECT_EQ(platform::regSetStringValue(key, HELPER_EXECUTE_ALLOWED_VALUE, list, platform::REG_MULTI_SZ),
              0);
    platform::regCloseKey(key);
}
