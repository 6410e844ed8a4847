/*
 * Checks the registry helpers through the platform's registry calls, under the current user's root
 * key. The small functions at the top read and write values without the helpers being tested, so
 * that one side can be checked against the other. The tests cover deleting trees, reading strings
 * and numbers, writing both, and the status each failure returns. Many cases also check that a
 * failed read leaves the caller's variable or buffer as it was.
 */
#include "base/system/RegistryUtilities.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using platform::HKEY_CURRENT_USER;

namespace {

bool keyExists(const char* path) {
    platform::HKEY key = nullptr;
    const int status = platform::regOpenKey(HKEY_CURRENT_USER, path, platform::KEY_READ, &key);
    // Called even when the open failed and the key is still null.
    platform::regCloseKey(key);
    return status == platform::kRegSuccess;
}

std::vector<std::uint8_t> storedValue(const char* path, const char* name, std::uint32_t& type) {
    platform::HKEY key = nullptr;
    std::vector<std::uint8_t> data(1024);
    // Goes in as the room in the buffer and comes back as the number of bytes stored. Any failure
    // sets it to 0, so the caller gets an empty vector.
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    if (platform::regOpenKey(HKEY_CURRENT_USER, path, platform::KEY_READ, &key) != platform::kRegSuccess ||
        platform::regQueryValue(key, name, &type, data.data(), &size) != platform::kRegSuccess)
        size = 0;
    platform::regCloseKey(key);
    data.resize(size);
    return data;
}

// Stores exactly the bytes given, with no terminator added, so tests can make values of odd
// lengths. A failed ASSERT leaves only this function, and the calling test goes on.
void setBinary(const char* path, const char* name, const std::string& bytes, std::uint32_t type) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(HKEY_CURRENT_USER, path, &key), platform::kRegSuccess);
    ASSERT_EQ(platform::regSetValue(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              platform::kRegSuccess);
    platform::regCloseKey(key);
}

class RegistryUtilitiesTest : public testing::Test {
protected:
    ScopedAmbrelRoot root;
};

TEST_F(RegistryUtilitiesTest, DeleteTreeRemovesTheKeyAndEverythingBelowIt) {
    // "Treehouse" begins with the name of the deleted key but is its neighbour, so a plain prefix
    // match would wrongly remove it.
    for (const char* path : {"Software\\Tree\\A\\Deep\\Deeper", "Software\\Tree\\B", "Software\\Treehouse"})
        ASSERT_EQ(writeRegistryDword(HKEY_CURRENT_USER, path, "Value", 1), platform::kRegSuccess);
    ASSERT_EQ(writeRegistryDword(HKEY_CURRENT_USER, "Software\\Tree", "Own", 1), platform::kRegSuccess);

    // Written in other letter case than the key was created with, because key names ignore case.
    EXPECT_EQ(deleteRegistryTree(HKEY_CURRENT_USER, "SOFTWARE\\tree"), platform::kRegSuccess);
    EXPECT_FALSE(keyExists("Software\\Tree"));
    EXPECT_FALSE(keyExists("Software\\Tree\\A\\Deep"));
    EXPECT_TRUE(keyExists("Software\\Treehouse"));
    EXPECT_TRUE(keyExists("Software"));
}

TEST_F(RegistryUtilitiesTest, DeleteTreeResults) {
    // A null and an empty name are both refused, so the call cannot be used on the root key
    // itself. A missing key is a success, since nothing is left to delete. The last path holds two
    // backslashes in a row, which is an empty key name.
    const struct {
        const char* key;
        int expected;
    } cases[] = {
        {nullptr, platform::kRegBadKey},
        {"", platform::kRegBadKey},
        {"Software\\Missing", platform::kRegSuccess},
        {"Bad\\\\Path", platform::kRegInvalidParameter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deleteRegistryTree(HKEY_CURRENT_USER, c.key), c.expected) << (c.key ? c.key : "null");
    EXPECT_EQ(deleteRegistryTree(nullptr, "Software"), platform::kRegInvalidHandle);
}

TEST_F(RegistryUtilitiesTest, ReadStringCopiesCutAndTerminated) {
    // A stored string may take up to 255 bytes. One more gives kRegMoreData even when the caller's
    // buffer has room for 300.
    const std::string long255(255, 'x');
    setBinary("Strings", "Exact255", long255, platform::REG_SZ);                       // no NUL: fits
    setBinary("Strings", "Over255", long255 + std::string(1, '\0'), platform::REG_SZ); // 256 bytes
    // A length of 6 takes in the literal's terminator, so the value is stored with its NUL.
    setBinary("Strings", "Hello", std::string("hello", 6), platform::REG_SZ);
    setBinary("Strings", "Number", std::string("\x41\x42\x00\x00", 4), platform::REG_DWORD);

    // size is the room in out including the terminator: 5 leaves four characters of "hello", 1
    // leaves only the terminator, and 0 writes nothing. Cutting the text still counts as success.
    const struct {
        const char* name;
        int size;
        int expected;
        std::string text; // what out holds afterwards
    } cases[] = {
        {"Exact255", 16, platform::kRegSuccess, std::string(15, 'x')},
        {"Exact255", 300, platform::kRegSuccess, long255},
        {"Over255", 300, platform::kRegMoreData, "untouched"},
        {"Hello", 64, platform::kRegSuccess, "hello"},
        {"Hello", 5, platform::kRegSuccess, "hell"},
        {"Hello", 1, platform::kRegSuccess, ""},
        {"Hello", 0, platform::kRegSuccess, "untouched"},
        {"Number", 64, platform::kRegSuccess, "AB"}, // the type is not checked
        {"Missing", 64, platform::kRegNotFound, "untouched"},
    };
    for (const auto& c : cases) {
        char out[300];
        // Filled again for each case, so text from the case before cannot pass for a result.
        std::strcpy(out, "untouched");
        EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, "Strings", c.name, out, c.size), c.expected)
            << c.name << " " << c.size;
        EXPECT_EQ(std::string(out), c.text) << c.name << " " << c.size;
    }
    char out[16] = "untouched";
    // A missing key gives -1, while a missing value in an existing key gives kRegNotFound.
    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, "Missing", "Hello", out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(RegistryUtilitiesTest, ReadDwordTakesFourBytesOfAnyType) {
    // The lowest byte is stored first, so 78 56 34 12 reads as 0x12345678.
    setBinary("Numbers", "Dword", std::string("\x78\x56\x34\x12", 4), platform::REG_DWORD);
    // Two bytes fill only the lower half. The upper half must read as zero, not keep the 0xDEAD
    // the variable held before, so the result is 0x1234.
    setBinary("Numbers", "Short", std::string("\x34\x12", 2), platform::REG_BINARY);
    // Eight bytes do not fit a DWORD, which gives kRegMoreData and leaves the variable alone.
    setBinary("Numbers", "Long", std::string(8, '\x01'), platform::REG_BINARY);
    // The character '1' is 0x31 and the three bytes after it are zero, so this text reads as the
    // number 0x31.
    setBinary("Numbers", "Text", std::string("1\0\0\0", 4), platform::REG_SZ);

    const struct {
        const char* key;
        const char* name;
        int expected;
        DWORD value;
    } cases[] = {
        {"Numbers", "Dword", platform::kRegSuccess, 0x12345678},
        {"Numbers", "Short", platform::kRegSuccess, 0x1234},
        {"Numbers", "Text", platform::kRegSuccess, 0x31},
        {"Numbers", "Long", platform::kRegMoreData, 0xDEADBEEF},
        {"Numbers", "Missing", platform::kRegNotFound, 0xDEADBEEF},
        {"Missing", "Dword", -1, 0xDEADBEEF},
    };
    for (const auto& c : cases) {
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(readRegistryDword(HKEY_CURRENT_USER, c.key, c.name, &value), c.expected) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        // The int overload must give the same bits, so it starts from the same pattern and is
        // compared after a cast back.
        int signedValue = static_cast<int>(0xDEADBEEF);
        EXPECT_EQ(readRegistryDword(HKEY_CURRENT_USER, c.key, c.name, &signedValue), c.expected) << c.name;
        EXPECT_EQ(static_cast<DWORD>(signedValue), c.value) << c.name;
    }
}

TEST_F(RegistryUtilitiesTest, WritesCreateTheKeyAndStoreTypedValues) {
    // The last argument is the number of bytes to store, so the caller decides about the
    // terminator: 4 stores "abc" with its NUL, 3 stores the letters alone. The missing parent keys
    // are made on the way.
    ASSERT_EQ(writeRegistryString(HKEY_CURRENT_USER, "Software\\New\\Key", "WithNul", "abc", 4), 0);
    ASSERT_EQ(writeRegistryString(HKEY_CURRENT_USER, "Software\\New\\Key", "Exact", "abc", 3), 0);
    ASSERT_EQ(writeRegistryDword(HKEY_CURRENT_USER, "Software\\New\\Key", "Number", 0x01020304), 0);

    std::uint32_t type = 0;
    EXPECT_EQ(storedValue("Software\\New\\Key", "WithNul", type),
              (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(type, platform::REG_SZ);
    EXPECT_EQ(storedValue("Software\\New\\Key", "Exact", type), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // 0x01020304 is stored with its lowest byte first, which gives 4, 3, 2, 1.
    EXPECT_EQ(storedValue("Software\\New\\Key", "Number", type), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(type, platform::REG_DWORD);

    char text[8];
    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, "Software\\New\\Key", "WithNul", text, sizeof text), 0);
    EXPECT_STREQ(text, "abc");
}

TEST_F(RegistryUtilitiesTest, FailedWritesReportTheirError) {
    // One character above the longest value name allowed.
    const std::string tooLong(platform::kMaxValueNameLength + 1, 'n');
    // The writes run while the table is being built, from top to bottom. The loop below only
    // compares the statuses they left.
    const struct {
        const char* what;
        int status;
        int expected;
    } cases[] = {
        {"string name too long", writeRegistryString(HKEY_CURRENT_USER, "Key", tooLong.c_str(), "a", 2),
         platform::kRegInvalidParameter},
        {"dword name too long", writeRegistryDword(HKEY_CURRENT_USER, "Key", tooLong.c_str(), 1),
         platform::kRegInvalidParameter},
        {"bytes without data", writeRegistryString(HKEY_CURRENT_USER, "Key", "Name", nullptr, 5),
         platform::kRegInvalidParameter},
        {"negative byte count", writeRegistryString(HKEY_CURRENT_USER, "Key", "Name", "a", -1),
         platform::kRegInvalidParameter},
        {"key cannot be created", writeRegistryDword(HKEY_CURRENT_USER, "Bad\\\\Key", "Name", 1),
         platform::kRegInvalidParameter},
        {"no root", writeRegistryDword(nullptr, "Key", "Name", 1), platform::kRegInvalidHandle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    std::uint32_t type = 0;
    // The refused writes to "Name" must not have left a partial value behind.
    EXPECT_TRUE(storedValue("Key", "Name", type).empty());
}

} // namespace
