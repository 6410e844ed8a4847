#include "platform/registry/Registry.h"
#include "platform/files/Paths.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Closes the handle at the end of the scope.
struct Key {
    HKEY handle = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle != nullptr)
            regCloseKey(handle);
    }
    HKEY* out() { return &handle; }
    operator HKEY() const { return handle; }
};

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The value's bytes, read with a buffer of exactly the size the registry says it needs.
int readValue(HKEY key, const char* name, std::uint32_t& type, Bytes& data) {
    std::uint32_t size = 0;
    int status = regQueryValue(key, name, &type, nullptr, &size);
    if (status != kRegSuccess)
        return status;
    data.assign(size, 0);
    status = regQueryValue(key, name, &type, data.data(), &size);
    data.resize(size);
    return status;
}

std::vector<std::string> subKeys(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; regEnumKey(key, i, name) == kRegSuccess; ++i)
        names.push_back(name);
    return names;
}

std::vector<std::string> valueNames(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; regEnumValue(key, i, name) == kRegSuccess; ++i)
        names.push_back(name);
    return names;
}

class RegistryTest : public testing::Test {
protected:
    ScopedAmbrelRoot root;
};

TEST_F(RegistryTest, MissingHiveReadsAsEmptyAndReadingDoesNotCreateIt) {
    const std::string hive = Paths::userHiveDatabase();
    Key missing;
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Missing", KEY_READ, missing.out()), kRegNotFound);
    EXPECT_EQ(missing.handle, nullptr);

    Key top;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, nullptr, KEY_READ, top.out()), kRegSuccess);
    std::string name;
    EXPECT_EQ(regEnumKey(top, 0, name), kRegNoMoreItems);
    EXPECT_EQ(regEnumValue(HKEY_CURRENT_USER, 0, name), kRegNoMoreItems);
    std::uint32_t size = 0;
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Anything", nullptr, nullptr, &size), kRegNotFound);
    EXPECT_FALSE(std::filesystem::exists(hive));

    // A handle opened before the hive existed sees what is written later.
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Later", 7), kRegSuccess);
    EXPECT_EQ(regQueryValue(top, "Later", nullptr, nullptr, &size), kRegSuccess);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryTest, ReaderThatCameBeforeTheSchemaSeesLaterWrites) {
    // The file exists, empty, as in the moment between its creation and its first transaction.
    { std::ofstream created(Paths::userHiveDatabase()); }
    std::uint32_t size = 0;
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Value", nullptr, nullptr, &size), kRegNotFound);
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Value", 1), kRegSuccess);
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Value", nullptr, nullptr, &size), kRegSuccess);
}

TEST_F(RegistryTest, HiveFilesHaveTheirModesWhateverTheUmask) {
    const mode_t previous = umask(0);
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "A", 1), kRegSuccess);
    umask(077);
    const int machine = regSetDwordValue(HKEY_LOCAL_MACHINE, "A", 1);
    umask(previous);
    ASSERT_EQ(machine, kRegSuccess);
    struct stat user {};
    struct stat system {};
    ASSERT_EQ(stat(Paths::userHiveDatabase().c_str(), &user), 0);
    ASSERT_EQ(stat(Paths::systemHiveDatabase().c_str(), &system), 0);
    EXPECT_EQ(user.st_mode & 0777, 0600u);
    EXPECT_EQ(system.st_mode & 0777, 0644u);
    EXPECT_EQ(system.st_uid, geteuid());
}

TEST_F(RegistryTest, CreateReportsDispositionAndNamesKeepTheirFirstCase) {
    Key created;
    std::uint32_t disposition = 0;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Vendor\\App", created.out(), &disposition),
              kRegSuccess);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    Key again;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "SOFTWARE\\vendor\\APP\\", again.out(), &disposition),
              kRegSuccess);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    Key opened;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "software\\VENDOR", KEY_READ, opened.out()), kRegSuccess);
    EXPECT_EQ(subKeys(opened), std::vector<std::string>{"App"});
    EXPECT_EQ(subKeys(HKEY_CURRENT_USER), std::vector<std::string>{"Software"});

    // A key opened relative to an open key is the same key.
    Key relative;
    ASSERT_EQ(regOpenKey(opened, "app", KEY_ALL_ACCESS, relative.out()), kRegSuccess);
    ASSERT_EQ(regSetDwordValue(relative, "Seen", 5), kRegSuccess);
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(readValue(created, "SEEN", type, data), kRegSuccess);
    EXPECT_EQ(type, REG_DWORD);
}

TEST_F(RegistryTest, ValuesKeepTypeAndBytes) {
    const struct {
        const char* name;
        std::uint32_t type;
        Bytes data;
    } cases[] = {
        {"Text", REG_SZ, bytesOf(std::string("hello", 6))},
        {"Expand", REG_EXPAND_SZ, bytesOf(std::string("%TEMP%\\log.txt", 15))},
        {"Binary", REG_BINARY, Bytes{0, 1, 2, 0xFF, 0}},
        {"Number", REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12}},
        {"Multi", REG_MULTI_SZ, bytesOf(std::string("a\0bc\0\0", 6))},
        {"Empty", REG_BINARY, Bytes{}},
        {"Odd type", 11, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {"", REG_SZ, bytesOf(std::string("default", 8))},
        {"Utf8 \xC3\xA9t\xC3\xA9", REG_SZ, bytesOf(std::string("\xE2\x82\xAC", 4))},
    };
    Key key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Types", key.out()), kRegSuccess);
    for (const auto& c : cases)
        ASSERT_EQ(regSetValue(key, c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())),
                  kRegSuccess)
            << c.name;

    Key reader;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Types", KEY_READ, reader.out()), kRegSuccess);
    for (const auto& c : cases) {
        std::uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(readValue(reader, c.name, type, data), kRegSuccess) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // The default value answers to a null name as well.
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(readValue(reader, nullptr, type, data), kRegSuccess);
    EXPECT_EQ(data, bytesOf(std::string("default", 8)));
}

TEST_F(RegistryTest, ShorthandsStoreTextWithItsNulAndDwordInFourBytes) {
    ASSERT_EQ(regSetStringValue(HKEY_CURRENT_USER, "File", "%SystemRoot%\\x.dll", REG_EXPAND_SZ),
              kRegSuccess);
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Types", 7), kRegSuccess);
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(readValue(HKEY_CURRENT_USER, "File", type, data), kRegSuccess);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(data, bytesOf(std::string("%SystemRoot%\\x.dll", 19)));
    ASSERT_EQ(readValue(HKEY_CURRENT_USER, "Types", type, data), kRegSuccess);
    EXPECT_EQ(type, REG_DWORD);
    std::uint32_t value = 0;
    ASSERT_EQ(data.size(), sizeof value);
    std::memcpy(&value, data.data(), sizeof value);
    EXPECT_EQ(value, 7u);
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "MixedCase", 1), kRegSuccess);
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Second", 2), kRegSuccess);
    ASSERT_EQ(regSetStringValue(HKEY_CURRENT_USER, "MIXEDCASE", "new"), kRegSuccess);

    // Replacing a value keeps its name and its place.
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER), (std::vector<std::string>{"MixedCase", "Second"}));
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(readValue(HKEY_CURRENT_USER, "mixedcase", type, data), kRegSuccess);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, bytesOf(std::string("new", 4)));

    EXPECT_EQ(regDeleteValue(HKEY_CURRENT_USER, "mIxEdCaSe"), kRegSuccess);
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER), std::vector<std::string>{"Second"});
    EXPECT_EQ(regDeleteValue(HKEY_CURRENT_USER, "MixedCase"), kRegNotFound);
}

TEST_F(RegistryTest, QueryIntoSmallBufferGivesMoreDataAndLeavesBufferAlone) {
    const Bytes value(256, 'x');
    ASSERT_EQ(regSetValue(HKEY_CURRENT_USER, "Long", REG_BINARY, value.data(), 256), kRegSuccess);

    Bytes buffer(16, 0xAA);
    std::uint32_t size = 16;
    std::uint32_t type = 0;
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Long", &type, buffer.data(), &size), kRegMoreData);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(buffer, Bytes(16, 0xAA));

    size = 255;
    buffer.assign(256, 0xAA);
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Long", nullptr, buffer.data(), &size), kRegMoreData);
    EXPECT_EQ(buffer, Bytes(256, 0xAA));

    size = 300;
    buffer.assign(300, 0);
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Long", nullptr, buffer.data(), &size), kRegSuccess);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 256), value);

    // Existence only, no size wanted.
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "Long", nullptr, nullptr, nullptr), kRegSuccess);
}

TEST_F(RegistryTest, ErrorNumbers) {
    Key key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Errors\\Child", key.out()), kRegSuccess);
    Key readOnly;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software\\Errors", KEY_READ, readOnly.out()), kRegSuccess);
    ASSERT_EQ(regSetDwordValue(key, "Here", 1), kRegSuccess);

    HKEY closed = nullptr;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &closed), kRegSuccess);
    ASSERT_EQ(regCloseKey(closed), kRegSuccess);

    std::uint8_t byte = 0;
    std::uint32_t size = 1;
    HKEY result = nullptr;
    std::string name;
    const struct {
        const char* what;
        int status;
        int expected;
    } cases[] = {
        {"open missing key", regOpenKey(HKEY_CURRENT_USER, "Software\\Nothing", KEY_READ, &result),
         kRegNotFound},
        {"query missing value", regQueryValue(key, "Nothing", nullptr, nullptr, &size), kRegNotFound},
        {"delete missing value", regDeleteValue(key, "Nothing"), kRegNotFound},
        {"delete missing key", regDeleteKey(HKEY_CURRENT_USER, "Software\\Nothing"), kRegNotFound},
        {"delete key with subkeys", regDeleteKey(HKEY_CURRENT_USER, "Software\\Errors"), kRegAccessDenied},
        {"set through read-only handle", regSetDwordValue(readOnly, "X", 1), kRegAccessDenied},
        {"delete value through read-only handle", regDeleteValue(readOnly, "Here"), kRegAccessDenied},
        {"enumerate keys past the end", regEnumKey(readOnly, 1, name), kRegNoMoreItems},
        {"enumerate values past the end", regEnumValue(key, 1, name), kRegNoMoreItems},
        {"null handle", regQueryValue(nullptr, "Here", nullptr, nullptr, &size), kRegInvalidHandle},
        {"closed handle", regSetDwordValue(closed, "X", 1), kRegInvalidHandle},
        {"close twice", regCloseKey(closed), kRegInvalidHandle},
        {"no result pointer", regOpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, nullptr),
         kRegInvalidParameter},
        {"empty component", regCreateKey(HKEY_CURRENT_USER, "Software\\\\X", &result), kRegInvalidParameter},
        {"leading backslash", regOpenKey(HKEY_CURRENT_USER, "\\Software", KEY_READ, &result),
         kRegInvalidParameter},
        {"data without size", regQueryValue(key, "Here", nullptr, &byte, nullptr), kRegInvalidParameter},
        {"size without data", regSetValue(key, "X", REG_BINARY, nullptr, 4), kRegInvalidParameter},
        {"delete without a name", regDeleteKey(HKEY_CURRENT_USER, ""), kRegInvalidParameter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(regCloseKey(HKEY_CURRENT_USER), kRegSuccess);
    EXPECT_EQ(regCloseKey(nullptr), kRegInvalidHandle);
}

TEST_F(RegistryTest, NameLengthLimitsCountUtf16Units) {
    std::string fourBytes;
    for (int i = 0; i < 128; ++i)
        fourBytes += "\xF0\x9F\x98\x80"; // 128 characters outside the BMP: 256 UTF-16 units
    std::string accented;
    for (int i = 0; i < 255; ++i)
        accented += "\xC3\xA9";
    const struct {
        std::string name;
        int expected;
    } keys[] = {
        {std::string(255, 'k'), kRegSuccess},
        {std::string(256, 'k'), kRegInvalidParameter},
        {accented, kRegSuccess},
        {fourBytes, kRegInvalidParameter},
        {fourBytes.substr(4), kRegSuccess},
    };
    for (const auto& c : keys) {
        Key key;
        EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, ("Limits\\" + c.name).c_str(), key.out()), c.expected)
            << c.name.size();
    }

    const struct {
        std::string name;
        int expected;
    } values[] = {
        {std::string(16383, 'v'), kRegSuccess},
        {std::string(16384, 'v'), kRegInvalidParameter},
    };
    for (const auto& c : values) {
        EXPECT_EQ(regSetDwordValue(HKEY_CURRENT_USER, c.name.c_str(), 1), c.expected) << c.name.size();
        std::uint32_t size = 0;
        EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, c.name.c_str(), nullptr, nullptr, &size),
                  c.expected == kRegSuccess ? kRegSuccess : kRegNotFound);
    }
}

TEST_F(RegistryTest, SubkeysEnumerateByNameIgnoringCase) {
    for (const char* name : {"gamma", "Alpha", "beta", "ALPHA2"}) {
        Key key;
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, (std::string("List\\") + name).c_str(), key.out()),
                  kRegSuccess);
    }
    Key list;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "List", KEY_READ, list.out()), kRegSuccess);
    EXPECT_EQ(subKeys(list), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
}

TEST_F(RegistryTest, EnumeratedValuesCarryTypeAndData) {
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Number", 9), kRegSuccess);
    ASSERT_EQ(regSetStringValue(HKEY_CURRENT_USER, "Name", "x"), kRegSuccess);
    std::string name;
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(regEnumValue(HKEY_CURRENT_USER, 1, name, &type, &data), kRegSuccess);
    EXPECT_EQ(name, "Name");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, bytesOf(std::string("x", 2)));
}

TEST_F(RegistryTest, DeletedKeyLosesItsValuesAndItsHandlesReportIt) {
    Key key;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Gone", key.out()), kRegSuccess);
    ASSERT_EQ(regSetDwordValue(key, "Value", 1), kRegSuccess);
    ASSERT_EQ(regDeleteKey(HKEY_CURRENT_USER, "software\\gone"), kRegSuccess);

    std::uint32_t size = 0;
    std::string name;
    EXPECT_EQ(regQueryValue(key, "Value", nullptr, nullptr, &size), kRegKeyDeleted);
    EXPECT_EQ(regSetDwordValue(key, "Value", 2), kRegKeyDeleted);
    EXPECT_EQ(regEnumValue(key, 0, name), kRegKeyDeleted);
    Key child;
    EXPECT_EQ(regCreateKey(key, "Child", child.out()), kRegKeyDeleted);

    Key again;
    std::uint32_t disposition = 0;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Gone", again.out(), &disposition), kRegSuccess);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(regEnumValue(again, 0, name), kRegNoMoreItems);
    EXPECT_EQ(regSetDwordValue(key, "Value", 2), kRegKeyDeleted)
        << "the old handle must not reach the new key";
}

TEST_F(RegistryTest, HivesAreSeparate) {
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "OnlyUser", 1), kRegSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(regQueryValue(HKEY_LOCAL_MACHINE, "OnlyUser", nullptr, nullptr, &size), kRegNotFound);
    ASSERT_EQ(regSetDwordValue(HKEY_LOCAL_MACHINE, "OnlyMachine", 1), kRegSuccess);
    EXPECT_EQ(regQueryValue(HKEY_CURRENT_USER, "OnlyMachine", nullptr, nullptr, &size), kRegNotFound);
}

// Writes the value in a child process, whose connections end with it, as another program's would.
void setInChild(HKEY hive, const char* name) {
    const pid_t child = fork();
    if (child == 0)
        _exit(regSetDwordValue(hive, name, 1) == kRegSuccess ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A hive file, or one of its journal files, replaced by a symbolic link is never written through:
// the link could lead the registry's writes to any file its owner may write, or its reads to
// another hive.
TEST_F(RegistryTest, HiveLinkedElsewhereIsRefused) {
    const struct {
        const char* what;
        const char* suffix; // of the user hive's file name
        bool toOtherHive;   // else to a plain file
        bool hiveExists;
    } cases[] = {
        {"hive to another hive", "", true, false},
        {"hive to a plain file", "", false, false},
        {"existing hive to a plain file", "", false, true},
        {"write-ahead log", "-wal", false, false},
        {"write-ahead log of an existing hive", "-wal", false, true},
        {"shared-memory index", "-shm", false, false},
        {"shared-memory index of an existing hive", "-shm", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedAmbrelRoot fresh; // hive paths no connection was opened for yet
        setInChild(HKEY_LOCAL_MACHINE, "Machine");
        if (c.hiveExists)
            setInChild(HKEY_CURRENT_USER, "Before");
        const std::filesystem::path user = Paths::userHiveDatabase();
        std::filesystem::create_directories(user.parent_path());
        const std::string target =
            c.toOtherHive ? Paths::systemHiveDatabase() : (user.parent_path() / "victim").string();
        if (!c.toOtherHive)
            std::ofstream(target) << "not a hive";
        const std::string link = user.string() + c.suffix;
        std::filesystem::remove(link);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
        const auto written = std::filesystem::last_write_time(target);
        const auto size = std::filesystem::file_size(target);

        std::uint32_t valueSize = 0;
        EXPECT_NE(regQueryValue(HKEY_CURRENT_USER, "Machine", nullptr, nullptr, &valueSize), kRegSuccess);
        const int status = regSetDwordValue(HKEY_CURRENT_USER, "User", 2);
        // Refused, or (a stale log of a new hive) the link was removed and a file of its own made.
        EXPECT_TRUE(status == kRegAccessDenied ||
                    (status == kRegSuccess && !std::filesystem::is_symlink(link)))
            << status;
        EXPECT_EQ(std::filesystem::last_write_time(target), written);
        EXPECT_EQ(std::filesystem::file_size(target), size);
        EXPECT_EQ(regQueryValue(HKEY_LOCAL_MACHINE, "User", nullptr, nullptr, &valueSize), kRegNotFound);
    }
}

TEST_F(RegistryTest, ThreadsWriteThroughOwnAndSharedHandles) {
    constexpr int kThreads = 4;
    constexpr int kValues = 25;
    Key shared;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Shared", shared.out()), kRegSuccess);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Key own;
            if (regCreateKey(HKEY_CURRENT_USER, "Shared", own.out()) != kRegSuccess)
                ++failures[t];
            for (int i = 0; i < kValues; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                // Alternate between the thread's own connection and the one handle all share.
                if (regSetDwordValue(i % 2 == 0 ? own.handle : shared.handle, name.c_str(), i) != kRegSuccess)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(valueNames(shared).size(), static_cast<std::size_t>(kThreads * kValues));
}

TEST_F(RegistryTest, ParentAndChildProcessWriteOneHiveAtOnce) {
    constexpr int kValues = 50;
    ASSERT_EQ(regSetDwordValue(HKEY_CURRENT_USER, "Start", 0), kRegSuccess);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (int i = 0; i < kValues; ++i)
            failures += regSetDwordValue(HKEY_CURRENT_USER, ("child-" + std::to_string(i)).c_str(), i) != 0;
        _exit(failures == 0 ? 0 : 1);
    }
    int failures = 0;
    for (int i = 0; i < kValues; ++i)
        failures += regSetDwordValue(HKEY_CURRENT_USER, ("parent-" + std::to_string(i)).c_str(), i) != 0;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(valueNames(HKEY_CURRENT_USER).size(), static_cast<std::size_t>(2 * kValues + 1));
}

} // namespace
