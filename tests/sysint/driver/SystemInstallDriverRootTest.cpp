// test-label: root
// The driver installer with root rights on the services module and the registry under
// AMBREL_ROOT, installing the stand-in daemon as the driver image.
#include "sysint/driver/install/SystemInstallDriver.h"

#include "base/ezo/Ezo.h"
#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceAccess.h"
#include "platform/services/ServiceDevices.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/Services.h"
#include "platform/system/OsInfo.h"
#include "sysint/driver/install/GroupOrderList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace installdriverroot {

using platform::HKEY_LOCAL_MACHINE;

// Keeps the other fields that systemOsInfo gives and replaces only major and minor. The override
// is process-wide and lasts until TearDown clears it, so a case that needs a version must call
// this before the installer reads it.
void useWindows(uint32_t major, uint32_t minor) {
    platform::OsInfo info = platform::systemOsInfo();
    info.version.majorVersion = major;
    info.version.minorVersion = minor;
    platform::overrideOsInfo(info);
}

// Gives nullopt in three cases: the key cannot be opened, the value cannot be read, or its type is
// not REG_DWORD. A failed comparison with a number can therefore mean a wrong type as well as a
// missing value.
std::optional<uint32_t> dwordValue(const char* keyName, const char* name) {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(HKEY_LOCAL_MACHINE, keyName, platform::KEY_READ, &key) != 0)
        return std::nullopt;
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    const int read = platform::regQueryValue(key, name, &type, &value, &size);
    platform::regCloseKey(key);
    return read == 0 && type == platform::REG_DWORD ? std::optional<uint32_t>(value) : std::nullopt;
}

// Any failure to open counts as absence, not only a missing key.
bool keyExists(const char* keyName) {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(HKEY_LOCAL_MACHINE, keyName, platform::KEY_READ, &key) != 0)
        return false;
    platform::regCloseKey(key);
    return true;
}

// The bytes go in as they are, embedded zeros included, so a DWORD has to be passed as its four
// little-endian bytes. A failed ASSERT here leaves only this helper; the calling test runs on with
// the failure recorded.
void setValue(const char* keyName, const char* name, uint32_t type, const std::string& bytes) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(HKEY_LOCAL_MACHINE, keyName, &key), 0);
    ASSERT_EQ(platform::regSetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    platform::regCloseKey(key);
}

std::string tagListValue() {
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(HKEY_LOCAL_MACHINE, grouporder::kKey, platform::KEY_READ, &key) != 0)
        return "";
    // The size goes in as the buffer's capacity and comes back as the stored length. Without the
    // resize below, decode would also see the zeros that pad the buffer.
    std::string value(400, '\0');
    uint32_t size = 400;
    platform::regQueryValue(key, grouporder::kGroup, nullptr, value.data(), &size);
    platform::regCloseKey(key);
    value.resize(size);
    return value;
}

// The Ezo code an operation threw; 0 when it threw nothing.
uint32_t codeOf(const std::function<void()>& operation, Ezo* thrown = nullptr) {
    // Only Ezo is turned into a code. Any other exception passes through and fails the test, so an
    // unexpected error type cannot pass for 0.
    try {
        operation();
    } catch (const Ezo& error) {
        // Copied because the caught object ends with the handler, while callers look at the
        // details after codeOf has returned.
        if (thrown != nullptr)
            *thrown = error;
        return error.getCode();
    }
    return 0;
}

// Each case drives the installer and then checks its work from outside, through the services
// module, the registry, the file and the daemon process. TearDown stops the daemon and clears the
// Windows version but leaves the service record, the registry and the installed file alone. Cases
// such as StartAndQueryTheService expect no service at their start, so they depend on a fresh
// AMBREL_ROOT.
class SystemInstallDriverRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip ends SetUp and keeps the test body from running, but TearDown still runs, with
        // installer still null.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the service records and the drivers folder are root's";
        SystemInstallDriver::Options options;
        options.isAdmin = true;
        options.resourceFolder = drivertest::resourceFolderWithImage();
        // The expected bytes are read up front, because one case later deletes and empties the
        // source image.
        image = drivertest::contentsOf(options.resourceFolder + "/zoclientd");
        installer = std::make_unique<SystemInstallDriver>(options);
        installed = SystemInstallDriver::installedPath();
    }
    void TearDown() override {
        drivertest::stopDaemon();
        platform::clearOsInfoOverride();
    }

    // A gtest ASSERT cannot be used in a function that returns a value, so a failed query is
    // recorded and a default ServiceConfig comes back; comparisons after it may then fail too.
    platform::ServiceConfig config() {
        platform::ServiceConfig read;
        EXPECT_EQ(services.queryConfig("zoclient", read), 0u);
        return read;
    }
    // The image in place and the service installed and running.
    void installRunning() {
        // The file goes in before the service, since install_driver also starts the daemon from
        // it. The process comes up on its own time, hence the polling at the end. A caller that
        // wants another Windows version sets it before this call.
        bool updated = false;
        ASSERT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 0);
        ASSERT_EQ(codeOf([this] { installer->install_driver(true); }), 0u);
        ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    }
    // The stop comes first because removing a running service only marks it for deletion, and the
    // record would then still be in the way of the next install. Both results are ignored.
    void uninstall() {
        services.stop("zoclient", 30000, nullptr);
        services.remove("zoclient");
    }

    platform::Services services;
    std::unique_ptr<SystemInstallDriver> installer;
    std::string image;
    std::string installed;
};

TEST_F(SystemInstallDriverRoot, CopiesTheImageOnlyWhenTheInstalledFileDiffers) {
    // Starts as true so that the false below proves the call sets it.
    bool updated = true;
    EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 0);
    // The flag tells that a differing file was replaced, not that a file was written: the first
    // copy into an empty place leaves it false.
    EXPECT_FALSE(updated);
    EXPECT_EQ(drivertest::contentsOf(installed), image);
    struct stat first {};
    ASSERT_EQ(stat(installed.c_str(), &first), 0);

    // Identical: nothing written.
    EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageVista, updated), 0);
    EXPECT_FALSE(updated);
    struct stat second {};
    ASSERT_EQ(stat(installed.c_str(), &second), 0);
    // The same inode shows that the file was not swapped for a new one, even though a different
    // image constant was asked for.
    EXPECT_EQ(second.st_ino, first.st_ino);

    // Different (a read-only file, and a longer one that starts with the image): replaced.
    for (const std::string& other : {std::string("old driver"), image + "tail"}) {
        // The two contents catch different shortcuts: "old driver" differs from the start, while
        // the image plus "tail" would pass a comparison that reads only as many bytes as the image
        // has.
        SCOPED_TRACE(other.size());
        std::filesystem::remove(installed);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the mode changes and the installer compares.
        std::ofstream(installed, std::ios::binary) << other;
        ASSERT_EQ(chmod(installed.c_str(), 0444), 0);
        EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageXp, updated), 0);
        EXPECT_TRUE(updated);
        EXPECT_EQ(drivertest::contentsOf(installed), image);
    }
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(platform::Paths::driverFolder()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SystemInstallDriverRoot, AMissingImageIs5030050) {
    // An image counts as missing in three ways: an image number with no image behind it, a deleted
    // resource file, and an empty one. All give the same code, and none may leave a file at the
    // installed path.
    bool updated = true;
    EXPECT_EQ(installer->try_copy_driver(104, updated), 5030050);
    EXPECT_FALSE(updated);
    std::filesystem::remove(drivertest::resourceFolderWithImage() + "/zoclientd");
    EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 5030050);
    // Opening with trunc and closing at once leaves a file of zero bytes, which must be refused
    // rather than installed as an empty driver.
    std::ofstream(drivertest::resourceFolderWithImage() + "/zoclientd", std::ios::trunc);
    EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 5030050);
    EXPECT_FALSE(std::filesystem::exists(installed));
}

TEST_F(SystemInstallDriverRoot, WithoutADriversFolderNothingIsInstalledAnd5030048Told) {
    const std::string folder = std::filesystem::path(installed).parent_path().string();
    std::filesystem::remove_all(folder);
    // Root is not held back by permission bits, so a plain file at the folder's path is what stops
    // the folder from being created.
    std::ofstream(folder) << "not a folder";
    bool updated = true;
    EXPECT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 5030048);
    // Installing meets the same obstacle and throws the code that the copy returned. The query
    // below shows it gave up before creating a service record.
    EXPECT_EQ(codeOf([this] { installer->install_driver(true); }), 5030048u);
    platform::ServiceConfig read;
    EXPECT_EQ(services.queryConfig("zoclient", read), platform::kServiceDoesNotExist);
}

TEST_F(SystemInstallDriverRoot, TheServiceRecordFollowsTheWindowsVersionAndTheBootFlag) {
    // In the expected values, start type 1 is system start, 2 automatic and 3 on demand. Without
    // the boot flag each version gives 3; with it, 5.1 gives 1 and 6.x gives 2. Only 5.1 has a
    // load order group and a tag, and only 6.x also depends on bfe.
    const struct {
        uint32_t major, minor;
        bool atBoot;
        uint32_t startType;
        const char* group;
        bool tagged;
        std::vector<std::string> dependencies;
    } cases[] = {
        {5, 1, true, 1, "PNP_TDI", true, {"tcpip"}},  {5, 1, false, 3, "PNP_TDI", true, {"tcpip"}},
        {6, 1, true, 2, "", false, {"tcpip", "bfe"}}, {6, 1, false, 3, "", false, {"tcpip", "bfe"}},
        {6, 2, true, 2, "", false, {"tcpip", "bfe"}},
    };
    bool updated = false;
    // One copy serves all rows, because uninstall removes the record and not the file.
    ASSERT_EQ(installer->try_copy_driver(InstallDriver::kImageWin8, updated), 0);
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor) +
                     (row.atBoot ? " boot" : ""));
        useWindows(row.major, row.minor);
        ASSERT_EQ(codeOf([&] { installer->install_driver(row.atBoot); }), 0u);
        const platform::ServiceConfig read = config();
        EXPECT_EQ(read.type, platform::kServiceKernelDriver);
        // The stored path includes the quotation marks, so a comparison with the bare path would
        // fail.
        EXPECT_EQ(read.imagePath, "\"" + installed + "\"");
        EXPECT_EQ(read.startType, row.startType);
        EXPECT_EQ(read.group, row.group);
        // Only the presence of a tag is compared; its number is the services module's choice.
        EXPECT_EQ(read.tag != 0, row.tagged);
        EXPECT_EQ(read.dependencies, row.dependencies);
        EXPECT_TRUE(quillontest::eventually(drivertest::daemonAlive));
        EXPECT_EQ(dwordValue("Software\\Tarnhollow\\Ambrel", "DriverVersion"), 460u);
        EXPECT_TRUE(keyExists("Software\\Tarnhollow\\driver_installed"));
        uint32_t rights = 0;
        EXPECT_EQ(platform::queryServiceAccess("zoclient", "S-1-5-32-545", rights), 0u);
        // S-1-5-32-545 is the built-in Users group. 0x20010 is READ_CONTROL (0x20000) plus
        // SERVICE_START (0x10): ordinary users may start the service but not stop or reconfigure
        // it.
        EXPECT_EQ(rights, 0x20010u);
        // Without this the next row's install_driver would end in 5030040, the code for a service
        // that is already installed.
        uninstall();
    }
}

TEST_F(SystemInstallDriverRoot, AnInstalledServiceIs5030040AndStaysAsItWas) {
    installRunning();
    const int daemon = drivertest::daemonPid();
    Ezo thrown;
    // The flag is the opposite of the one installRunning used. Had the record been rewritten, the
    // start type would now be on demand instead of automatic; the unchanged process id shows that
    // the daemon was not restarted either.
    EXPECT_EQ(codeOf([this] { installer->install_driver(false); }, &thrown), 5030040u);
    EXPECT_STREQ(thrown.getDetails().find("service"), "zoclient");
    EXPECT_EQ(config().startType, platform::kServiceAutoStart);
    EXPECT_EQ(drivertest::daemonPid(), daemon);
}

TEST_F(SystemInstallDriverRoot, StartAndQueryTheService) {
    // With no service record, starting gives an error code and the query gives -2, which sets "not
    // installed" apart from the 0 of a running service.
    EXPECT_EQ(installer->start_driver(), 5030061);
    EXPECT_EQ(installer->IsServiceRunning(0), -2);
    installRunning();
    const int daemon = drivertest::daemonPid();
    EXPECT_EQ(installer->start_driver(), 0); // already running
    EXPECT_EQ(installer->IsServiceRunning(0), 0);
    EXPECT_EQ(drivertest::daemonPid(), daemon);
    EXPECT_TRUE(drivertest::daemonAlive());
    // Asked to stop, not waited for.
    EXPECT_EQ(installer->IsServiceRunning(1), 0);
    // The call returns before the daemon has ended, so the test polls; a start time of 0 means
    // that the process is gone. Starting again before that could find the old process still
    // running, and the check for a new process id would prove nothing.
    EXPECT_TRUE(quillontest::eventually([daemon] { return platform::processStartTime(daemon) == 0; }));
    EXPECT_EQ(installer->start_driver(), 0);
    EXPECT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    EXPECT_NE(drivertest::daemonPid(), daemon);
}

TEST_F(SystemInstallDriverRoot, RemovingStopsTheServiceAndDeletesRecordDeviceAndFile) {
    installRunning();
    std::vector<std::string> devices;
    ASSERT_EQ(platform::serviceDeviceInstances("zoclient", devices), 0u);
    // install_driver creates this legacy device instance along with the service, and remove_driver
    // needs it: the second half of this case shows the error when there is none.
    EXPECT_EQ(devices, std::vector<std::string>{"ROOT\\LEGACY_ZOCLIENT\\0000"});
    EXPECT_EQ(codeOf([this] { installer->remove_driver("zoclient", "zoclient.sys"); }), 0u);
    // Checked once without polling, so remove_driver has to wait for the daemon's end before it
    // returns.
    EXPECT_FALSE(drivertest::daemonAlive());
    platform::ServiceConfig read;
    EXPECT_EQ(services.queryConfig("zoclient", read), platform::kServiceDoesNotExist);
    EXPECT_FALSE(std::filesystem::exists(installed));

    // A file already gone is no error; a service with no device instance is, after the rest is done.
    platform::ServiceConfig bare;
    // Created directly through the services module, so no device instance comes with it. The file
    // was deleted by the first removal, which leaves the device step as the only one that can
    // fail.
    bare.type = platform::kServiceOwnProcess;
    bare.imagePath = "/bin/true";
    ASSERT_EQ(services.create("zoclient", bare), 0u);
    Ezo thrown;
    EXPECT_EQ(codeOf([this] { installer->remove_driver("zoclient", "zoclient.sys"); }, &thrown), 5030068u);
    EXPECT_STREQ(thrown.getDetails().find("function"), "SetupDiOpenDeviceInfo");
    EXPECT_EQ(services.queryConfig("zoclient", read), platform::kServiceDoesNotExist);
}

TEST_F(SystemInstallDriverRoot, AServiceMarkedForDeletionStillLosesItsFileAndAsksForARestart) {
    installRunning();
    // Returns 0 although the record stays until the process ends; this is the state in which
    // remove_driver has to work.
    ASSERT_EQ(services.remove("zoclient"), 0u); // running: marked
    Ezo thrown;
    // The code is thrown even though the removal went on: the file is already gone when the caller
    // sees it. Throwing at the first sign of the mark would leave the file behind.
    EXPECT_EQ(codeOf([this] { installer->remove_driver("zoclient", "zoclient.sys"); }, &thrown), 5030181u);
    EXPECT_FALSE(std::filesystem::exists(installed));
}

TEST_F(SystemInstallDriverRoot, TheOlderClientThatWasNeverInstalledIs5030065) {
    Ezo thrown;
    // Nothing was created under this name, so the first step, opening the service, fails. The
    // details carry both the failing function and the service name that was passed in.
    EXPECT_EQ(codeOf([this] { installer->remove_driver("kelp_clnt", "kelp_clnt.sys"); }, &thrown), 5030065u);
    EXPECT_STREQ(thrown.getDetails().find("function"), "OpenService");
    EXPECT_STREQ(thrown.getDetails().find("service"), "kelp_clnt");
}

TEST_F(SystemInstallDriverRoot, OnOlderWindowsTheDriverLoadsRightAfterTcpipAndLeavesTheListWhenRemoved) {
    // Needed before installRunning, because only this version gives the service a group and a tag.
    useWindows(5, 1);
    platform::ServiceConfig tcpip;
    tcpip.imagePath = "/bin/true";
    tcpip.group = "PNP_TDI";
    tcpip.tag = 4;
    // Must exist before the driver is installed: its tag, 4, is what the installer looks for in
    // the list.
    ASSERT_EQ(services.create("tcpip", tcpip), 0u);
    // zoclient's earlier tag, 5, left in the list; tcpip's last entry decides the place.
    setValue(grouporder::kKey, grouporder::kGroup, platform::REG_BINARY, grouporder::encode({1, 5, 4, 2, 5}));
    installRunning();
    const uint32_t own = config().tag;
    // The new service gets the same number as the stale entries, so they have to go, or the driver
    // would also be listed ahead of tcpip.
    EXPECT_EQ(own, 5u);
    // From 1, 5, 4, 2, 5 both old fives are dropped, leaving 1, 4, 2; then 5 goes in right after
    // 4. Removal below takes it out again and keeps the order of the others.
    EXPECT_EQ(grouporder::decode(tagListValue()), (std::vector<uint32_t>{1, 4, 5, 2}));

    EXPECT_EQ(codeOf([this] { installer->remove_driver("zoclient", "zoclient.sys"); }), 0u);
    EXPECT_EQ(grouporder::decode(tagListValue()), (std::vector<uint32_t>{1, 4, 2}));
    EXPECT_FALSE(std::filesystem::exists(installed));
}

TEST_F(SystemInstallDriverRoot, MigratingTheVersionChangesOnlyOldInstallations) {
    useWindows(5, 1);
    // A version below 451, a missing one and one that is not a DWORD all count as old: the start
    // type drops from 2 to 1 and the version becomes 451. The bytes are little-endian, so c2 01 is
    // 0x1c2, or 450, and c3 01 is 451, the first value left alone. The explicit length 4 keeps the
    // zero bytes in the string.
    const struct {
        const char* name;
        std::optional<uint32_t> type;
        std::string bytes;
        uint32_t startAfter;
        std::optional<uint32_t> versionAfter;
    } cases[] = {
        {"451", platform::REG_DWORD, std::string("\xc3\x01\0\0", 4), 2, 451u},
        {"460", platform::REG_DWORD, std::string("\xcc\x01\0\0", 4), 2, 460u},
        {"450", platform::REG_DWORD, std::string("\xc2\x01\0\0", 4), 1, 451u},
        {"absent", std::nullopt, "", 1, 451u},
        {"a string", platform::REG_SZ, std::string("460\0", 4), 1, 451u},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        platform::ServiceConfig record;
        // Built by hand, because install_driver would write version 460 and choose the start type
        // itself, leaving nothing to migrate.
        record.type = platform::kServiceKernelDriver;
        record.imagePath = "\"" + installed + "\"";
        record.startType = platform::kServiceAutoStart;
        ASSERT_EQ(services.create("zoclient", record), 0u);
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(HKEY_LOCAL_MACHINE, "Software\\Tarnhollow\\Ambrel", &key), 0);
        // The row before leaves a version behind; without the deletion the "absent" row would read
        // 451 and change nothing.
        platform::regDeleteValue(key, "DriverVersion");
        platform::regCloseKey(key);
        if (row.type)
            setValue("Software\\Tarnhollow\\Ambrel", "DriverVersion", *row.type, row.bytes);
        EXPECT_EQ(codeOf([this] { installer->migrate_driver_version(); }), 0u);
        EXPECT_EQ(config().startType, row.startAfter);
        EXPECT_EQ(dwordValue("Software\\Tarnhollow\\Ambrel", "DriverVersion"), row.versionAfter);
        // The service was never started, so its record goes at once and the next row can create it
        // again.
        ASSERT_EQ(services.remove("zoclient"), 0u);
    }
}

TEST_F(SystemInstallDriverRoot, WithoutRightsAndWithoutTheServiceNothingIsInstalledAndNoStagingFileStays) {
    SystemInstallDriver::Options options;
    options.resourceFolder = drivertest::resourceFolderWithImage();
    options.quillon = [] {
        // The service is reported as installed but not running, so a user without rights has no
        // helper to do the copy and the installer must end with 5030049.
        QuillonInstance::Options unreachable;
        unreachable.serviceRunning = [] { return false; };
        unreachable.serviceInstalled = [] { return true; };
        return std::make_unique<QuillonInstance>(unreachable);
    };
    SystemInstallDriver user(options);
    bool updated = true;
    EXPECT_EQ(user.try_copy_driver(InstallDriver::kImageWin8, updated), 5030049);
    EXPECT_FALSE(updated);
    EXPECT_FALSE(std::filesystem::exists(installed));
    // The copy may be staged in this folder before it is handed over, so the failing path has to
    // clear it too.
    EXPECT_TRUE(std::filesystem::is_empty(platform::Paths::privateTempFolder()));
}

} // namespace installdriverroot
