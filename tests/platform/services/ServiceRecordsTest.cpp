// test-label: unit
// What the services module keeps beside a record: device instances, the access list, the optional
// values, and the interpreter through which a kernel driver's image is loaded.
#include "platform/services/ElfInterpreter.h"
#include "platform/services/ServiceAccess.h"
#include "platform/services/ServiceDevices.h"
#include "platform/services/Services.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace servicerecordstest {

using Ids = std::vector<std::string>;

class ServiceRecords : public testing::Test {
protected:
    // Declared before services, so the root is in place when services is built and outlives it.
    ScopedAmbrelRoot root;
    platform::Services services;
};

TEST_F(ServiceRecords, AKernelDriverGetsItsLegacyDeviceInstanceAndLosesOnlyTheOneNamed) {
    platform::ServiceConfig driver;
    driver.type = platform::kServiceKernelDriver;
    // The image need not exist: create() only records the path, and nothing here loads it.
    driver.imagePath = "/nowhere/zoclient.sys";
    ASSERT_EQ(services.create("zoclient", driver), 0u);
    Ids ids;
    ASSERT_EQ(platform::serviceDeviceInstances("zoclient", ids), 0u);
    // The instance made at creation is built from the service's name in upper case.
    EXPECT_EQ(ids, Ids{"ROOT\\LEGACY_ZOCLIENT\\0000"});
    ASSERT_EQ(platform::addServiceDeviceInstance("zoclient", "ROOT\\OTHER\\0001"), 0u);
    // An id that is not in the list gets a result of its own, apart from the one for an absent
    // service, and the removal after it still finds the legacy instance.
    EXPECT_EQ(platform::removeServiceDeviceInstance("zoclient", "ROOT\\MISSING"),
              platform::kNoSuchDeviceInstance);
    EXPECT_EQ(platform::removeServiceDeviceInstance("zoclient", "ROOT\\LEGACY_ZOCLIENT\\0000"), 0u);
    ASSERT_EQ(platform::serviceDeviceInstances("zoclient", ids), 0u);
    EXPECT_EQ(ids, Ids{"ROOT\\OTHER\\0001"});
    EXPECT_EQ(platform::serviceDeviceInstances("absent", ids), platform::kServiceDoesNotExist);
    EXPECT_EQ(platform::addServiceDeviceInstance("absent", "X"), platform::kServiceDoesNotExist);

    platform::ServiceConfig program;
    program.imagePath = "/bin/true";
    ASSERT_EQ(services.create("program", program), 0u);
    // ids still holds the driver's instance here. An ordinary program has none, so the query must
    // empty the vector rather than add to it or leave it alone.
    ASSERT_EQ(platform::serviceDeviceInstances("program", ids), 0u);
    EXPECT_TRUE(ids.empty());
}

TEST_F(ServiceRecords, AccessEntriesAreSetPerTrusteeAndReplaced) {
    platform::ServiceConfig config;
    config.imagePath = "/bin/true";
    ASSERT_EQ(services.create("probe", config), 0u);
    uint32_t rights = 0;
    // The service exists but has no entry for this trustee. That gives 2, which a caller can tell
    // from the kServiceDoesNotExist of an unknown service below.
    EXPECT_EQ(platform::queryServiceAccess("probe", "S-1-5-32-545", rights), 2u);
    ASSERT_EQ(platform::setServiceAccess("probe", "S-1-5-32-545", 0x20010), 0u);
    // A second set for the same trustee is no error, and the query then gives the rights of the
    // later call.
    ASSERT_EQ(platform::setServiceAccess("probe", "S-1-5-32-545", 0x20014), 0u);
    ASSERT_EQ(platform::queryServiceAccess("probe", "S-1-5-32-545", rights), 0u);
    EXPECT_EQ(rights, 0x20014u);
    EXPECT_EQ(platform::setServiceAccess("absent", "S-1-5-32-545", 1), platform::kServiceDoesNotExist);
    EXPECT_EQ(platform::queryServiceAccess("absent", "S-1-5-32-545", rights), platform::kServiceDoesNotExist);
}

TEST_F(ServiceRecords, OptionalValuesAndTagsWithinAGroup) {
    platform::ServiceConfig first;
    first.imagePath = "/bin/true";
    first.group = "PNP_TDI";
    first.dependencies = {"tcpip", "bfe"};
    first.description = "first";
    first.tag = 6;
    ASSERT_EQ(services.create("first", first), 0u);
    // Copies the whole record, so only name, group and tag tell the two apart. Its tag 40 is there
    // to be passed over when a tag is picked for PNP_TDI.
    platform::ServiceConfig other = first;
    other.group = "Other";
    other.tag = 40;
    ASSERT_EQ(services.create("other", other), 0u);
    platform::ServiceConfig second;
    second.imagePath = "/bin/true";
    second.group = "PNP_TDI";
    // Asks create() to choose the tag. The highest in PNP_TDI is 6, so second gets 7; counting the
    // other group's 40 as well would give 41.
    second.requestTag = true;
    ASSERT_EQ(services.create("second", second), 0u);

    platform::ServiceConfig read;
    ASSERT_EQ(services.queryConfig("first", read), 0u);
    EXPECT_EQ(read.group, "PNP_TDI");
    EXPECT_EQ(read.dependencies, (Ids{"tcpip", "bfe"}));
    EXPECT_EQ(read.description, "first");
    EXPECT_EQ(read.tag, 6u);
    ASSERT_EQ(services.queryConfig("second", read), 0u);
    EXPECT_EQ(read.tag, 7u); // above the group's highest, whatever other groups hold
    // read still held first's two dependencies before this query, so a record without that value
    // must clear the field.
    EXPECT_TRUE(read.dependencies.empty());
    EXPECT_EQ(services.changeStartType("second", platform::kServiceSystemStart), 0u);
    ASSERT_EQ(services.queryConfig("second", read), 0u);
    EXPECT_EQ(read.startType, platform::kServiceSystemStart);
    EXPECT_EQ(services.changeStartType("absent", 1), platform::kServiceDoesNotExist);
}

TEST_F(ServiceRecords, TheInterpreterIsReadFromTheElfFile) {
    std::string interpreter;
    ASSERT_EQ(platform::elfInterpreter("/bin/true", interpreter), 0u);
    // rfind with position 0 can match only at the start, so this tests for the prefix "/lib". The
    // rest of the path differs between machines.
    EXPECT_EQ(interpreter.rfind("/lib", 0), 0u) << interpreter;
    const std::string text = root.path() + "/script";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the file is read.
    std::ofstream(text) << "#!/bin/sh\ntrue\n";
    const std::string shortElf = root.path() + "/short";
    // The literal is split because a hex escape takes every hex digit that follows: "\x7fE" would
    // be read as one character. The file holds the ELF magic and nothing of the header after it.
    std::ofstream(shortElf) << "\x7f"
                               "ELF";
    const struct {
        std::string path;
        uint32_t result;
    } cases[] = {{text, 193}, {shortElf, 193}, {root.path() + "/missing", 2}, {interpreter, 193}};
    // A file that is there but yields no interpreter gives 193: a script, a cut header, and the
    // dynamic loader itself, which is an ELF file that names no interpreter. Only the missing file
    // gives 2. In each case the output string must stay as it was, so a caller can keep a default
    // in it.
    for (const auto& row : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(platform::elfInterpreter(row.path, out), row.result) << row.path;
        EXPECT_EQ(out, "unchanged");
    }
}

} // namespace servicerecordstest
