// test-label: unit
// Adding and removing the DNS suffix: the machine's search list and the record in the registry,
// and the search line of a resolver configuration file of the test's own.
#include "quillon/suffix/HelperDnsSuffix.h"

#include "platform/Registry.h"
#include "platform/ResolvConf.h"
#include "quillon/util/HelperProperty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The text of a value, "<none>" when it cannot be read.
std::string valueOf(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_READ, &handle) != kRegSuccess)
        return "<none>";
    uint32_t size = 0;
    std::string text;
    if (regQueryValue(handle, name, nullptr, nullptr, &size) == kRegSuccess) {
        text.resize(size);
        regQueryValue(handle, name, nullptr, text.data(), &size);
        text.resize(size);
    } else {
        text = "<none>";
    }
    regCloseKey(handle);
    return text;
}

// The key is created when it does not exist yet. The assertions leave only this helper, so a
// failed write is reported as a failure but the calling test runs on.
void setValue(const char* key, const char* name, const std::string& text) {
    HKEY handle = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, key, &handle), kRegSuccess);
    ASSERT_EQ(regSetValue(handle, name, REG_SZ, text.data(), static_cast<uint32_t>(text.size())),
              kRegSuccess);
    regCloseKey(handle);
}

// A key that cannot be opened is passed over and the result of the deletion is ignored, so this
// can clear values that may never have been set.
void deleteValue(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &handle) == kRegSuccess) {
        regDeleteValue(handle, name);
        regCloseKey(handle);
    }
}

class HelperDnsSuffix : public ::testing::Test {
protected:
    // Each test starts with no search list, no domains and no record, and with a resolver file
    // whose only search entry is "lan". AMBREL_ROOT must be set, since its value goes straight
    // into a std::string.
    void SetUp() override {
        for (const char* name : {HELPER_SEARCH_LIST_VALUE, "Domain", "DhcpDomain"})
            deleteValue(HELPER_TCPIP_KEY, name);
        deleteValue(HELPER_NETWORK_KEY, HELPER_SEARCH_LIST_VALUE);
        resolver = std::string(std::getenv("AMBREL_ROOT")) + "/resolv.conf";
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before anything reads it.
        std::ofstream(resolver) << "nameserver 127.0.0.1\nsearch lan\n";
        helper_dns_suffix_set_resolver(resolver);
    }
    void TearDown() override { helper_dns_suffix_set_resolver(""); }

    // The list and the record use the same value name under two different keys: the list is what
    // the machine searches, the record is what an addition put there.
    std::string list() { return valueOf(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE); }
    std::string record() { return valueOf(HELPER_NETWORK_KEY, HELPER_SEARCH_LIST_VALUE); }
    std::vector<std::string> searchLine() { return ResolvConf(resolver).searchList(); }
    std::string resolverText() {
        std::stringstream text;
        text << std::ifstream(resolver).rdbuf();
        return text.str();
    }

    // The tests judge by the return value alone: 0 is success and -1 a refused or failed addition.
    // The removal below gives 1 when there was nothing of its own to take out.
    static int add(const std::string& suffix) {
        int lastResult = 0;
        return helper_address_add_dns_suffix(suffix.c_str(), &lastResult);
    }
    static int remove() {
        int lastResult = 0;
        return helper_address_remove_dns_suffix(&lastResult);
    }

    std::string resolver;
};

TEST_F(HelperDnsSuffix, SuffixGoesFirstAndComesOutAgain) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "x.org,y.org");
    ASSERT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "remote.net,x.org,y.org");
    // The record holds only what was added, so the removal can cut "remote.net" from
    // "remote.net,x.org,y.org" and leave the two older entries.
    EXPECT_EQ(record(), "remote.net");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.net", "lan"}));

    ASSERT_EQ(remove(), 0);
    EXPECT_EQ(list(), "x.org,y.org");
    EXPECT_EQ(record(), "<none>");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

TEST_F(HelperDnsSuffix, BlankListTakesTheDomainsButTheResolverOnlyTheSuffix) {
    setValue(HELPER_TCPIP_KEY, "Domain", "corp.local");
    setValue(HELPER_TCPIP_KEY, "DhcpDomain", "dhcp.local");
    ASSERT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "remote.net,corp.local,dhcp.local");
    // With no list to extend, Domain and DhcpDomain are written after the suffix and recorded with
    // it. The removal takes out all three, and the value stays behind empty instead of going back
    // to absent.
    EXPECT_EQ(record(), "remote.net,corp.local,dhcp.local");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.net", "lan"}));

    ASSERT_EQ(remove(), 0);
    EXPECT_EQ(list(), "");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

TEST_F(HelperDnsSuffix, SuffixThatIsNotADnsNameIsRefusedAndChangesNothing) {
    const std::string before = resolverText();
    // A line break would start a new line in the resolver file, and a comma or a blank would turn
    // one suffix into two entries. The whole file text is compared, so a change outside the search
    // line would show too.
    for (const std::string& suffix :
         {std::string("remote.net\nnameserver 6.6.6.6"), std::string("a.net,b.net"),
          std::string("a.net b.net"), std::string()}) {
        EXPECT_EQ(add(suffix), -1) << suffix;
        EXPECT_EQ(list(), "<none>");
        EXPECT_EQ(record(), "<none>");
        EXPECT_EQ(resolverText(), before);
    }
}

TEST_F(HelperDnsSuffix, AlreadyPresentSuffixIsSuccessWithoutWriting) {
    // The suffix counts as present although it is only the tail of a longer entry. No record is
    // written, so a later removal has nothing to undo.
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "a.remote.net");
    EXPECT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "a.remote.net");
    EXPECT_EQ(record(), "<none>");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

TEST_F(HelperDnsSuffix, RemovalWithoutARecordFailsAndLeavesTheList) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "x.org");
    EXPECT_EQ(remove(), 1);
    EXPECT_EQ(list(), "x.org");
}

TEST_F(HelperDnsSuffix, RecordOnlyInsideALongerEntryIsDroppedAndTheListKept) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "a.corp.com");
    // Cutting "corp.com" out of "a.corp.com" would damage an entry that was never added. The list
    // stays as it is, and only the record that matches no entry goes.
    setValue(HELPER_NETWORK_KEY, HELPER_SEARCH_LIST_VALUE, "corp.com");
    EXPECT_EQ(remove(), 1);
    EXPECT_EQ(list(), "a.corp.com");
    EXPECT_EQ(record(), "<none>");
}

TEST_F(HelperDnsSuffix, ListTooLongToReadIsNotOverwritten) {
    // A list of 3000 characters must be reported as a failure and not be taken for a blank one,
    // which would replace it with the suffix.
    const std::string longList(3000, 'a');
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, longList);
    EXPECT_EQ(add("remote.net"), -1);
    EXPECT_EQ(list(), longList);
}

TEST_F(HelperDnsSuffix, ResolverThatCannotBeWrittenFailsTheAdditionButKeepsTheRecordForTheRemoval) {
    // The folder does not exist, so the file cannot be created. The addition returns -1, yet its
    // record is already written and lets the removal undo the registry part.
    helper_dns_suffix_set_resolver(std::string(std::getenv("AMBREL_ROOT")) + "/missing/resolv.conf");
    EXPECT_EQ(add("remote.net"), -1);
    EXPECT_EQ(record(), "remote.net");
    // The removal edits the resolver file as well, so it needs the writable path again to return
    // 0.
    helper_dns_suffix_set_resolver(resolver);
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(list(), "");
}

} // namespace
