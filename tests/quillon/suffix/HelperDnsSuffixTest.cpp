// test-label: unit
// Adding and removing the DNS suffix: the machine's search list and the record in the registry,
// and the search line of a resolver configuration file of the test's own.
#include "quillon/suffix/HelperDnsSuffix.h"

#include "quillon/protocol/DnsSuffixEdit.h"
#include "quillon/protocol/DnsSuffixRecord.h"

#include "platform/netconfig/ResolvConf.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/HelperProperty.h"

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
    // The handle is closed on each path after a successful open, so a missing value doesn't leak
    // it.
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

void setValue(const char* key, const char* name, const std::string& text) {
    HKEY handle = nullptr;
    // A failed ASSERT leaves only this helper, so the calling test goes on without the value.
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, key, &handle), kRegSuccess);
    // The size passed is that of the text without a terminating null, so valueOf compares equal to
    // the plain string.
    ASSERT_EQ(regSetValue(handle, name, REG_SZ, text.data(), static_cast<uint32_t>(text.size())),
              kRegSuccess);
    regCloseKey(handle);
}

// A key or value that isn't there is no error here, so SetUp can call this on a fresh registry.
void deleteValue(const char* key, const char* name) {
    HKEY handle = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &handle) == kRegSuccess) {
        regDeleteValue(handle, name);
        regCloseKey(handle);
    }
}

class HelperDnsSuffix : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test left in the registry: the list, both domains that can
        // fill a blank list, and the records. A leftover record would make remove() succeed where
        // a test expects 1.
        for (const char* name : {HELPER_SEARCH_LIST_VALUE, "Domain", "DhcpDomain"})
            deleteValue(HELPER_TCPIP_KEY, name);
        regDeleteKey(HKEY_LOCAL_MACHINE, HELPER_DNS_SUFFIX_KEY);
        // AMBREL_ROOT must be set, since a std::string can't be built from a null pointer.
        resolver = std::string(std::getenv("AMBREL_ROOT")) + "/resolv.conf";
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the helper is pointed at it.
        std::ofstream(resolver) << "nameserver 127.0.0.1\nsearch lan\n";
        helper_dns_suffix_set_resolver(resolver);
    }
    void TearDown() override { helper_dns_suffix_set_resolver(""); }

    std::string list() { return valueOf(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE); }
    // What the addition of the suffix put in front of the machine's list, "<none>" without a record.
    static std::string record(const char* suffix = "remote.net") {
        DnsSuffixRecord read;
        return helper_dns_suffix_record_read(suffix, read) ? read.listText : "<none>";
    }
    // Parses the file anew on each call, so it shows what is on disk and not what the helper
    // believes it wrote.
    std::vector<std::string> searchLine() { return ResolvConf(resolver).searchList(); }
    std::string resolverText() {
        std::stringstream text;
        text << std::ifstream(resolver).rdbuf();
        return text.str();
    }

    // Only the return value is passed on: 0 for an addition that worked, -1 for one that was
    // refused or failed. The last result is dropped.
    static int add(const std::string& suffix) {
        int lastResult = 0;
        return helper_address_add_dns_suffix(suffix.c_str(), &lastResult);
    }
    // Names no suffix: it takes out every recorded one, and returns 1 when there is no record.
    static int remove() {
        int lastResult = 0;
        return helper_address_remove_dns_suffix(&lastResult);
    }

    std::string resolver;
};

// The record holds only the added part, "remote.net", and not the whole list. That is enough for
// the removal to turn "remote.net,x.org,y.org" back into "x.org,y.org".
TEST_F(HelperDnsSuffix, SuffixGoesFirstAndComesOutAgain) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "x.org,y.org");
    ASSERT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "remote.net,x.org,y.org");
    EXPECT_EQ(record(), "remote.net");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.net", "lan"}));

    ASSERT_EQ(remove(), 0);
    EXPECT_EQ(list(), "x.org,y.org");
    EXPECT_EQ(record(), "<none>");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

// Without a search list the new one is the suffix, then Domain, then DhcpDomain. All three are
// recorded as added, so all three come out again, while the resolver file only ever gets the
// suffix.
TEST_F(HelperDnsSuffix, BlankListTakesTheDomainsButTheResolverOnlyTheSuffix) {
    setValue(HELPER_TCPIP_KEY, "Domain", "corp.local");
    setValue(HELPER_TCPIP_KEY, "DhcpDomain", "dhcp.local");
    ASSERT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "remote.net,corp.local,dhcp.local");
    EXPECT_EQ(record(), "remote.net,corp.local,dhcp.local");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.net", "lan"}));

    ASSERT_EQ(remove(), 0);
    EXPECT_EQ(list(), "");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

// Each text would become more than one entry if written as it is: a line break starts a new
// resolver line, a comma splits the registry list and a space splits the search line. The empty
// suffix is refused as well. The whole file is compared, so a change outside the search line would
// show too.
TEST_F(HelperDnsSuffix, SuffixThatIsNotADnsNameIsRefusedAndChangesNothing) {
    const std::string before = resolverText();
    for (const std::string& suffix :
         {std::string("remote.net\nnameserver 6.6.6.6"), std::string("a.net,b.net"),
          std::string("a.net b.net"), std::string()}) {
        EXPECT_EQ(add(suffix), -1) << suffix;
        EXPECT_EQ(list(), "<none>");
        EXPECT_EQ(record(), "<none>");
        EXPECT_EQ(resolverText(), before);
    }
}

TEST_F(HelperDnsSuffix, SuffixTheListHasAlreadyStillGoesToTheResolverAndOnlyThereComesOut) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "a.remote.net");
    EXPECT_EQ(add("remote.net"), 0);
    EXPECT_EQ(list(), "a.remote.net");
    EXPECT_EQ(record(), "");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.net", "lan"}));
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(list(), "a.remote.net");
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan"}));
}

// The result 1 tells "nothing to take out" from the -1 of a failure.
TEST_F(HelperDnsSuffix, RemovalWithoutARecordFailsAndLeavesTheList) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "x.org");
    EXPECT_EQ(remove(), 1);
    EXPECT_EQ(list(), "x.org");
}

// The record claims "corp.com", but the list has it only as the tail of "a.corp.com". Cutting by
// text would leave "a.", so only whole entries may come out; the record goes all the same.
TEST_F(HelperDnsSuffix, RecordOnlyInsideALongerEntryIsDroppedAndTheListKept) {
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, "a.corp.com");
    ASSERT_EQ(helper_dns_suffix_record_write(DnsSuffixRecord{"corp.com", true, "corp.com"}), 0);
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(list(), "a.corp.com");
    EXPECT_EQ(record("corp.com"), "<none>");
}

// An addition that can't read the old list must fail, because writing a new one would lose the
// 3000 characters that were there.
TEST_F(HelperDnsSuffix, ListTooLongToReadIsNotOverwritten) {
    const std::string longList(3000, 'a');
    setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, longList);
    EXPECT_EQ(add("remote.net"), -1);
    EXPECT_EQ(list(), longList);
}

// The registry part is done and recorded before the resolver file fails, so -1 doesn't mean that
// nothing changed. The kept record lets a later removal undo the registry part, even though the
// resolver file never got the suffix.
TEST_F(HelperDnsSuffix, ResolverThatCannotBeWrittenFailsTheAdditionButKeepsTheRecordForTheRemoval) {
    helper_dns_suffix_set_resolver(std::string(std::getenv("AMBREL_ROOT")) + "/missing/resolv.conf");
    EXPECT_EQ(add("remote.net"), -1);
    EXPECT_EQ(record(), "remote.net");
    helper_dns_suffix_set_resolver(resolver);
    EXPECT_EQ(remove(), 0);
    EXPECT_EQ(list(), "");
}

// One step of a sequence: '+' adds, '-' takes out, '*' takes out every recorded suffix (the stop).
struct Step {
    char what;
    // Not used by a '*' step, which names no suffix.
    std::string suffix;
    // The expected return value: 0 done, 1 nothing recorded to take out, -1 refused.
    int result;
};

// A starting state, the steps to run on it and the state expected at the end; the name becomes
// part of the test's name.
struct SequenceCase {
    const char* name;
    std::string resolverText;
    std::string machineList;
    std::vector<Step> steps;
    std::vector<std::string> searchLine;
    std::string list;
};

class HelperDnsSuffixSequence : public HelperDnsSuffix, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(HelperDnsSuffixSequence, TakesOutExactlyWhatItAddedAndLeavesWhatTheMachineHad) {
    const SequenceCase& c = GetParam();
    // Replaces the file that SetUp wrote; the helper already points at this path.
    std::ofstream(resolver, std::ios::trunc) << c.resolverText;
    if (!c.machineList.empty())
        setValue(HELPER_TCPIP_KEY, HELPER_SEARCH_LIST_VALUE, c.machineList);
    for (const Step& step : c.steps) {
        int lastResult = 0;
        // A '-' step calls the helper for one named suffix; whatever is neither '+' nor '-' takes
        // the path that removes them all.
        const int result = step.what == '+'   ? add(step.suffix)
                           : step.what == '-' ? helper_dns_suffix_take_out(step.suffix, &lastResult)
                                              : remove();
        // EXPECT lets the remaining steps run, so one wrong result still shows the end state.
        EXPECT_EQ(result, step.result) << step.what << step.suffix;
    }
    EXPECT_EQ(searchLine(), c.searchLine);
    EXPECT_EQ(list(), c.list);
}

// The cases pin down what a removal may touch. A search domain the file had before the addition
// stays, also when it differs only in case. With a.test and b.test added to "x.org", taking out
// a.test leaves "b.test,x.org", so the order of removal is free. Taking out b.test twice gives 0
// and then 1. The same suffix added twice comes out with one removal. A domain that was never
// added isn't taken out, and a suffix that begins with a hyphen is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperDnsSuffixSequence,
    ::testing::Values(SequenceCase{"TheMachinesOwnSearchDomainStays",
                                   "search corp.example lan\n",
                                   "",
                                   {{'+', "corp.example", 0}, {'-', "corp.example", 0}},
                                   {"corp.example", "lan"},
                                   ""},
                      SequenceCase{"TheMachinesOwnInAnotherCaseStays",
                                   "search Corp.Example\n",
                                   "",
                                   {{'+', "corp.example", 0}, {'*', "", 0}},
                                   {"Corp.Example"},
                                   ""},
                      SequenceCase{"TwoAdditionsEachComeOut",
                                   "search lan\n",
                                   "x.org",
                                   {{'+', "a.test", 0}, {'+', "b.test", 0}, {'-', "a.test", 0}},
                                   {"b.test", "lan"},
                                   "b.test,x.org"},
                      SequenceCase{
                          "RemovalNamesWhichSuffix",
                          "search lan\n",
                          "x.org",
                          {{'+', "a.test", 0}, {'+', "b.test", 0}, {'-', "b.test", 0}, {'-', "b.test", 1}},
                          {"a.test", "lan"},
                          "a.test,x.org"},
                      SequenceCase{"TheStopTakesOutEveryAddition",
                                   "nameserver 127.0.0.1\nsearch lan\n",
                                   "x.org",
                                   {{'+', "a.test", 0}, {'+', "b.test", 0}, {'*', "", 0}, {'*', "", 1}},
                                   {"lan"},
                                   "x.org"},
                      SequenceCase{"NoSearchLineBefore",
                                   "nameserver 127.0.0.1\n",
                                   "",
                                   {{'+', "a.test", 0}, {'+', "a.test", 0}, {'-', "a.test", 0}},
                                   {},
                                   ""},
                      SequenceCase{"NeverAddedIsNotTakenOut",
                                   "search lan corp.example\n",
                                   "",
                                   {{'-', "corp.example", 1}, {'+', "-corp.example", -1}},
                                   {"lan", "corp.example"},
                                   "<none>"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

} // namespace
