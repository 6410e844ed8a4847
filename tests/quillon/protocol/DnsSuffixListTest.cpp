// test-label: unit
// The search list rules: what an addition writes and records, what a removal takes out, and which
// suffixes are DNS names at all.
#include "quillon/protocol/DnsSuffixList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds tables of strings to three functions: one plans an addition to a comma-separated search
// list, one plans a removal, one decides whether a suffix is acceptable. The plans come back as
// values, so the tests need no system settings. An addition returns the new list together with a
// record of what it put in, and a removal takes such a record and the current list to undo it,
// even if other entries have moved around it since. The name in the addition and removal rows
// becomes part of the test's name, so it has to be unique and free of spaces.
struct AdditionCase {
    const char* name;
    std::string list;
    std::string domain;
    std::string dhcpDomain;
    std::string suffix;
    bool changed;
    std::string newList;
    std::string record;
};

class DnsSuffixAdd : public ::testing::TestWithParam<AdditionCase> {};

TEST_P(DnsSuffixAdd, WritesTheListAndTheRecord) {
    const AdditionCase& c = GetParam();
    const DnsSuffixAddition plan = helper_dns_suffix_plan_add(c.list, c.domain, c.dhcpDomain, c.suffix);
    EXPECT_EQ(plan.changed, c.changed);
    // A refused addition is judged by the flag alone; the empty list and record in those rows are
    // not compared.
    if (c.changed) {
        EXPECT_EQ(plan.list, c.newList);
        EXPECT_EQ(plan.record, c.record);
    }
}

// "remote.net," adds 11 characters: 2040 + 11 = 2051 is refused, while the 2037 of the last
// addition row gives 2048 and is accepted.
const std::string kLong(2040, 'a');

// A blank list takes the suffix, then the domain and the DHCP domain, and the record names all of
// them. A list with entries only gets the suffix in front, and the record holds just that:
// "x.org,y.org" becomes "remote.net,x.org,y.org" and corp.local is left out. Presence is judged by
// containment, so a.remote.net in the list or as a domain already makes remote.net count as there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsSuffixAdd,
    ::testing::Values(
        AdditionCase{"BlankListTakesBothDomains", "", "corp.local", "dhcp.local", "remote.net", true,
                     "remote.net,corp.local,dhcp.local", "remote.net,corp.local,dhcp.local"},
        AdditionCase{"WhitespaceIsBlank", " \t\r\n", "", "", "remote.net", true, "remote.net", "remote.net"},
        AdditionCase{"SuffixInsideTheDomain", "", "a.remote.net", "", "remote.net", false, "", ""},
        AdditionCase{"SuffixInsideTheDhcpDomain", "", "", "x.remote.net", "remote.net", false, "", ""},
        AdditionCase{"EqualDomainsAddedOnce", "", "corp.local", "corp.local", "remote.net", true,
                     "remote.net,corp.local", "remote.net,corp.local"},
        AdditionCase{"ListWithEntries", "x.org,y.org", "corp.local", "", "remote.net", true,
                     "remote.net,x.org,y.org", "remote.net"},
        AdditionCase{"PresentInsideALongerEntry", "a.remote.net", "", "", "remote.net", false, "", ""},
        AdditionCase{"PastTheLimit", kLong, "", "", "remote.net", false, "", ""},
        AdditionCase{"DomainPastTheLimit", "", kLong, "", "remote.net", false, "", ""},
        AdditionCase{"UpToTheLimit", std::string(2037, 'a'), "", "", "remote.net", true,
                     "remote.net," + std::string(2037, 'a'), "remote.net"}),
    [](const ::testing::TestParamInfo<AdditionCase>& info) { return info.param.name; });

struct RemovalCase {
    const char* name;
    std::string record;
    std::string list;
    bool found;
    std::string newList;
};

class DnsSuffixRemove : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(DnsSuffixRemove, TakesOutTheRecordAsWholeEntries) {
    const RemovalCase& c = GetParam();
    const DnsSuffixRemoval plan = helper_dns_suffix_plan_remove(c.record, c.list);
    EXPECT_EQ(plan.found, c.found);
    // Compared even when nothing was found: the list then has to come back as it went in.
    EXPECT_EQ(plan.list, c.newList);
}

// Unlike an addition, a removal matches whole entries. For corp.com in "a.corp.com,corp.com" the
// first occurrence lies inside a longer entry and is passed over, the second is taken out with its
// comma, and "a.corp.com" remains. A record of several entries goes as one run, and an empty
// record matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsSuffixRemove,
    ::testing::Values(
        RemovalCase{"WholeList", "remote.net,corp.local,dhcp.local", "remote.net,corp.local,dhcp.local", true,
                    ""},
        RemovalCase{"AtTheStart", "remote.net", "remote.net,x.org,y.org", true, "x.org,y.org"},
        RemovalCase{"MovedToTheMiddle", "remote.net", "x.org,remote.net,y.org", true, "x.org,y.org"},
        RemovalCase{"AtTheEnd", "remote.net", "x.org,remote.net", true, "x.org"},
        RemovalCase{"OnlyInsideALongerEntry", "corp.com", "a.corp.com", false, "a.corp.com"},
        RemovalCase{"LongerEntryFirstThenWhole", "corp.com", "a.corp.com,corp.com", true, "a.corp.com"},
        RemovalCase{"NoRecord", "", "x.org", false, "x.org"},
        RemovalCase{"NotInTheList", "remote.net", "x.org", false, "x.org"}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

struct NameCase {
    std::string suffix;
    bool valid;
};

class DnsSuffixName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DnsSuffixName, OnlyDnsNamesAreAccepted) {
    // Prints the suffix because these rows carry no name of their own.
    EXPECT_EQ(helper_dns_suffix_valid(GetParam().suffix), GetParam().valid) << GetParam().suffix;
}

// A label may have 63 characters, not 64. The whole name may have 253: 63 + 1 + 63 + 1 + 63 + 1 +
// 61 passes, and one more character fails. A comma would turn one suffix into two list entries. A
// hyphen is refused at the start of any label but accepted at its end, and a leading, doubled or
// trailing dot is refused because it leaves an empty label.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsSuffixName,
    ::testing::Values(NameCase{"remote.net", true}, NameCase{"a-b_c.example9", true}, NameCase{"local", true},
                      NameCase{std::string(63, 'a') + ".net", true},
                      NameCase{std::string(64, 'a') + ".net", false},
                      NameCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                   std::string(63, 'c') + "." + std::string(61, 'd'),
                               true},
                      NameCase{std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                   std::string(63, 'c') + "." + std::string(62, 'd'),
                               false},
                      NameCase{"remote.net\nnameserver 1.2.3.4", false}, NameCase{"a.net,b.net", false},
                      NameCase{"a net", false}, NameCase{"", false}, NameCase{".net", false},
                      NameCase{"a..net", false}, NameCase{"remote.net.", false}, NameCase{"r#mote", false},
                      NameCase{"-ndots.net", false}, NameCase{"a.-b.net", false}, NameCase{"a-.net", true}));

} // namespace
