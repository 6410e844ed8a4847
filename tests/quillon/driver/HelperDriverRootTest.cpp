// test-label: root
// The service's driver installation through its protocol: the staging file must be the client's own
// in the client's private temporary folder and hold exactly the driver image the service ships
// (the stand-in daemon beside the test programs), and what is installed is that image.
#include "quillon/driver/HelperDriver.h"

#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceProcess.h"
#include "platform/services/Services.h"
#include "platform/tls/Crypto.h"
#include "quillon/driver/DriverImage.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/ServedClient.h"
#include "quillon/support/ServiceRequests.h"
#include "quillon/util/QuillonSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace helperdriverroot {

// The status a refused request is answered with; an accepted installation answers 0, so one
// comparison tells the two apart.
constexpr uint32_t kRefused = 0xFFFFFFFFu;

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// caller may read, rename or chmod it at once. Writing to an existing path replaces the bytes but
// keeps that file's owner and mode.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The raw 16 bytes of the MD5, not hex text. They may include zero bytes, so the digest travels as
// a blob with a length, and the cases below can cut it to 15 bytes or stretch it to 17.
std::string digestOf(const std::string& bytes) {
    platform::Md5Digest digest{};
    platform::md5(bytes.data(), bytes.size(), digest);
    return std::string(digest.begin(), digest.end());
}

// AMBREL_ROOT must be set: a std::string may not be built from a null pointer.
std::string root() {
    return std::getenv("AMBREL_ROOT");
}

std::string installed() {
    return platform::Paths::driverFolder() + "/zoclient.sys";
}

// Only the result of the query counts and the configuration read is dropped. A result other than 0
// is taken as "not recorded".
bool serviceRecorded() {
    platform::Services services;
    platform::ServiceConfig config;
    return services.queryConfig("zoclient", config) == 0;
}

// The size goes in as the room at out, four bytes. False means that no version could be read,
// which the refusal tests take as proof that nothing was recorded.
bool driverVersion(uint32_t* out) {
    uint32_t type = 0;
    uint32_t size = sizeof *out;
    return helper_property_get(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, &type, out, &size) == 0;
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
// calling test goes on, already marked as failed.
void setDriverVersion(uint32_t version) {
    ASSERT_EQ(helper_property_set(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, platform::REG_DWORD,
                                  &version, sizeof version),
              0);
}

// Set by a test: what the verified hook does.
std::function<void()>& afterVerification() {
    // A function-local static lets runAfterVerification, a plain function without captures, reach
    // what a test has set. It outlives the test, so TearDown empties it.
    static std::function<void()> action;
    return action;
}

void runAfterVerification() {
    // Calling an empty std::function throws, and the hook is installed for every test of the
    // fixture while only the swap test sets an action.
    if (afterVerification())
        afterVerification()();
}

// Fixture that stages a driver image, sends the installation request over a client connection and
// returns the status answered. Its members are public because the case tables reach them through a
// HelperDriverRoot reference, which a lambda in a test's derived class could not do with protected
// members.
class HelperDriverRoot : public ServiceRequestTest {
public:
    void SetUp() override {
        ServiceRequestTest::SetUp();
        // A skip or a fatal failure in the base class only returns from its own SetUp, so it has
        // to be looked for here before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        privateFolder = platform::Paths::privateTempFolder();
        image = drivertest::contentsOf(drivertest::standInPath());
        // The cases need real bytes: half of an empty image would equal the whole, and the case
        // that changes the last byte would index before the start.
        ASSERT_FALSE(image.empty());
        helper_install_set_verified_hook(runAfterVerification);
    }
    // Runs even when SetUp gave up early. The hook goes before the action it calls, and the action
    // must not survive the test, because it holds references to the test's local variables.
    void TearDown() override {
        helper_install_set_verified_hook(nullptr);
        afterVerification() = nullptr;
        ServiceRequestTest::TearDown();
        drivertest::stopDaemon();
    }

    // Stages the bytes in the private folder; the staging path.
    std::string stage(const std::string& bytes, const std::string& name = "zoclient.sys") {
        // Staging again under the same name rewrites the same file. A test that needs a different
        // file, or changes the owner or the links, passes another name.
        const std::string path = privateFolder + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    // The fields are written in the order the message carries them: request id, staging path,
    // digest with its length, driver version. The request is turned into bytes before returning,
    // while the digest it was built from still exists.
    static std::vector<uint8_t> installRequest(const std::string& path, const std::string& digest,
                                               uint32_t id) {
        QRTPMessage request(HELPER_MSG_INSTALL_DRIVER);
        request.writeInt32(id).writeString(path.c_str());
        request.writeBlob(
            QRTPBlob{reinterpret_cast<const uint8_t*>(digest.data()), static_cast<uint32_t>(digest.size())});
        // The driver version announced. The tests read the same 460 back from the driver key after
        // an installation.
        request.writeInt32(460);
        return bytesOf(request);
    }

    // Sends and then waits for the answer carrying this id. A test that has to act between request
    // and answer sends installRequest itself, as the one with the held copy does. EXPECT is used
    // because a function returning a value cannot use ASSERT.
    uint32_t install(const std::string& path, const std::string& digest, uint32_t id = 7) {
        EXPECT_TRUE(client->send(installRequest(path, digest, id)));
        return statusOfAnswer(*client, id);
    }

    std::string privateFolder;
    std::string image;
};

// One way to spoil a request. The loop stages the valid image as zoclient.sys before calling make,
// so a case that only falsifies the digest can return that path without staging anything.
struct RefusedCase {
    const char* name;
    // Makes the staging file; returns its path and sets the digest sent.
    std::function<std::string(HelperDriverRoot&, const std::string& image, std::string& digest)> make;
};

// Runs each case against the same service and checks after each one that the staging file, the
// driver folder, the service record and the recorded version are as they were. A case wrongly
// accepted therefore shows up under its own name.
TEST_F(HelperDriverRoot, RefusedRequestsChangeNothingAndLeaveTheStagingFile) {
    const std::string hosts = drivertest::contentsOf("/etc/hosts");
    const std::vector<RefusedCase> cases = {
        {"digest of other bytes",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             // The staged file is the valid image; only the digest belongs to other bytes.
             digest = digestOf(bytes + "x");
             return t.privateFolder + "/zoclient.sys";
         }},
        {"the member's own program with its digest",
         [](HelperDriverRoot& t, const std::string&, std::string& digest) {
             // The digest fits the staged bytes, so the refusal has to come from comparing them
             // with the shipped image.
             const std::string own = drivertest::contentsOf("/bin/sh");
             digest = digestOf(own);
             return t.stage(own);
         }},
        {"the shipped image with bytes after it",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             // The first bytes are all right and 64 more follow: a comparison over the shipped
             // image's length alone would accept this file.
             const std::string longer = bytes + std::string(64, '\x5a');
             digest = digestOf(longer);
             return t.stage(longer);
         }},
        {"the first half of the shipped image",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             // The reverse of the case before: a comparison over the staged file's length alone
             // would accept it.
             const std::string half = bytes.substr(0, bytes.size() / 2);
             digest = digestOf(half);
             return t.stage(half);
         }},
        {"the shipped image with one byte changed",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             std::string changed = bytes;
             // Flips the lowest bit of the last byte. The length stays the same, so neither a
             // comparison of sizes nor one that stops early would notice.
             changed[changed.size() - 1] ^= 1;
             digest = digestOf(changed);
             return t.stage(changed);
         }},
        {"15-byte digest",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             // Fifteen correct bytes out of sixteen: comparing only as many bytes as were sent
             // would accept them.
             digest = digestOf(bytes).substr(0, 15);
             return t.privateFolder + "/zoclient.sys";
         }},
        {"17-byte digest",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             // The first sixteen bytes are correct, so the length itself has to be checked.
             digest = digestOf(bytes) + "x";
             return t.privateFolder + "/zoclient.sys";
         }},
        {"/etc/hosts with its digest",
         [&hosts](HelperDriverRoot&, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             return std::string("/etc/hosts");
         }},
        {"copy of /etc/hosts outside the private folder",
         [&hosts](HelperDriverRoot&, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             writeFile(root() + "/hosts", hosts);
             return root() + "/hosts";
         }},
        {"symbolic link to /etc/hosts in the private folder",
         [&hosts](HelperDriverRoot& t, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             // The name lies in the private folder but the file behind it does not, so a check of
             // the path's text alone would not be enough.
             std::filesystem::create_symlink("/etc/hosts", t.privateFolder + "/link");
             return t.privateFolder + "/link";
         }},
        {"path leaving the private folder",
         [&hosts](HelperDriverRoot& t, const std::string&, std::string& digest) {
             digest = digestOf(hosts);
             writeFile(root() + "/hosts", hosts);
             return t.privateFolder + "/../hosts";
         }},
        {"file of another user in the private folder",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             // Bytes, digest and folder are right and only the owner is wrong. The separate name
             // matters: staging over zoclient.sys keeps its owner, so a changed owner there would
             // carry into later cases.
             const std::string path = t.stage(bytes, "other");
             EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
             return path;
         }},
        {"second link of the file",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             const std::string path = t.stage(bytes, "linked");
             // The second name lies outside the private folder, where the same file could be
             // reached and changed whatever the private folder's mode is.
             std::filesystem::create_hard_link(path, root() + "/second-link");
             return path;
         }},
        {"private folder open to others",
         [](HelperDriverRoot& t, const std::string& bytes, std::string& digest) {
             digest = digestOf(bytes);
             // File and digest are valid; only the folder's mode is wrong. The loop sets it back
             // to 0700 afterwards.
             EXPECT_EQ(chmod(t.privateFolder.c_str(), 0755), 0);
             return t.stage(bytes);
         }},
    };
    // Raised before each request, so the first case sends 101 and no two cases share an id.
    uint32_t id = 100;
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        // Earlier cases overwrite zoclient.sys, for example with the changed image, while cases
        // such as the 15-byte digest rely on the valid one being there.
        stage(image);
        std::string digest;
        const std::string path = refused.make(*this, image, digest);
        // Read only after make, which may just have written the file.
        const std::string before = drivertest::contentsOf(path);
        EXPECT_EQ(install(path, digest, ++id), kRefused);
        EXPECT_EQ(drivertest::contentsOf(path), before);
        // symlink_status looks at the link itself, so in the link case this shows that the link is
        // still there, while the contents compared above are those of its target.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_FALSE(std::filesystem::exists(installed()));
        EXPECT_FALSE(serviceRecorded());
        uint32_t version = 0;
        EXPECT_FALSE(driverVersion(&version));
        // An assertion, because with the folder left open every later case would be refused for
        // that instead of for its own reason.
        ASSERT_EQ(chmod(privateFolder.c_str(), 0700), 0);
    }
    EXPECT_EQ(drivertest::contentsOf("/etc/hosts"), hosts);
    // Nothing half-copied is left beside the destination.
    EXPECT_TRUE(std::filesystem::is_empty(platform::Paths::driverFolder()));
}

// The complete successful path: the file, the recorded version, the service's configuration and
// the running daemon are checked in turn.
TEST_F(HelperDriverRoot, InstallsTheImageRecordsTheServiceAndStartsIt) {
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image)), 0u);

    struct stat info {};
    ASSERT_EQ(stat(installed().c_str(), &info), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits too, so the file must
    // be read-only for everyone and carry none of them.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
    // An installation that copied the image removes the staging file; a refusal or an identical
    // driver in place leaves it.
    EXPECT_FALSE(std::filesystem::exists(path));
    uint32_t version = 0;
    ASSERT_TRUE(driverVersion(&version));
    EXPECT_EQ(version, 460u);
    // A missing value counts as this version: logged, and the installation went on.
    EXPECT_TRUE(log->contains("INSTALL: DRIVER VERSION IS UP TO DATE (IGNORING)"));

    platform::Services services;
    platform::ServiceConfig config;
    ASSERT_EQ(services.queryConfig("zoclient", config), 0u);
    EXPECT_EQ(config.imagePath, "\"" + installed() + "\"");
    EXPECT_EQ(config.displayName, "Tarnhollow Ambrel Driver");
    EXPECT_EQ(config.type, platform::kServiceKernelDriver);
    EXPECT_EQ(config.startType, platform::kServiceAutoStart);
    EXPECT_EQ(config.group, "PNP_TDI");
    EXPECT_EQ(config.dependencies, std::vector<std::string>{"tcpip"});
    EXPECT_EQ(config.description, "Manages system resources needed for Ambrel");
    EXPECT_EQ(config.tag, 0u);
    // The answer may arrive before the daemon has come up, so its state is polled, and only then
    // are the two process ids compared.
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    platform::ServiceStatus status;
    ASSERT_EQ(services.queryStatus("zoclient", status), 0u);
    EXPECT_EQ(status.state, platform::ServiceState::Running);
    EXPECT_EQ(status.processId, drivertest::daemonPid());
}

// A test ends the daemon right after the answer, when the daemon may not even have written its
// pid file yet: it must end all the same, not outlive the test.
TEST_F(HelperDriverRoot, TheDaemonAnInstallationStartedEndsWhenStoppedRightAfterTheAnswer) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    platform::ServiceStatus status;
    ASSERT_EQ(platform::Services().queryStatus("zoclient", status), 0u);
    // The id comes from the service's status and not from the daemon's pid file, which may not be
    // written yet.
    const int daemon = status.processId;
    ASSERT_GT(daemon, 0);
    drivertest::stopDaemon();
    // A start time of 0 stands for a process that no longer exists.
    EXPECT_EQ(platform::processStartTime(daemon), 0u);
}

TEST_F(HelperDriverRoot, AnIdenticalDriverInPlaceIsLeftAndTheStagingFileStays) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    const int daemon = drivertest::daemonPid();
    // The first installation removed its staging file, so a new one is needed to show that this
    // request leaves it alone.
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image), 8), 0u);
    EXPECT_TRUE(log->contains("INSTALL: THE ORIGINAL DRIVER IS UP TO DATE. NO NEED UPDATE"));
    EXPECT_EQ(drivertest::contentsOf(path), image);
    EXPECT_FALSE(log->contains("REBOOT REQUIRED"));
    // The same process id as before shows that the daemon was not restarted.
    EXPECT_EQ(drivertest::daemonPid(), daemon);
}

// Users may start the driver's service: the request for the image in place starts a stopped one.
TEST_F(HelperDriverRoot, AnIdenticalDriverInPlaceThatStoppedIsStartedAgain) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    const int first = drivertest::daemonPid();
    drivertest::stopDaemon();
    // Without this the wait below could be satisfied by the first daemon still running.
    ASSERT_FALSE(drivertest::daemonAlive());

    EXPECT_EQ(install(stage(image), digestOf(image)), 0u);
    EXPECT_TRUE(log->contains("INSTALL: THE ORIGINAL DRIVER IS UP TO DATE. NO NEED UPDATE"));
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    EXPECT_NE(drivertest::daemonPid(), first);
    EXPECT_FALSE(log->contains("REBOOT REQUIRED"));
}

TEST_F(HelperDriverRoot, ADifferentDriverReplacesTheFileWhileTheRunningOneAsksForARestart) {
    ASSERT_EQ(install(stage(image), digestOf(image)), 0u);
    ASSERT_TRUE(quillontest::eventually(drivertest::daemonAlive));
    // The first installation recorded 460. With 450 in its place, the 460 read at the end must
    // have been written by the second installation.
    setDriverVersion(450);
    // An older driver in place, put there as an installation does: a new file renamed over the one
    // the running daemon maps, which must not change under it. The shipped one replaces it.
    writeFile(installed() + ".older", "an older driver");
    ASSERT_EQ(std::rename((installed() + ".older").c_str(), installed().c_str()), 0);
    const std::string path = stage(image);
    // The request succeeds although the driver could not be started: the new file is in place and
    // takes effect after a restart, which the log asks for.
    EXPECT_EQ(install(path, digestOf(image), 9), 0u);
    EXPECT_TRUE(log->contains("INSTALL: DRIVER IS ALREADY RUNNING. REBOOT REQUIRED"));
    EXPECT_TRUE(log->contains("INSTALL: COULD NOT START DRIVER"));
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
    EXPECT_FALSE(std::filesystem::exists(path));
    uint32_t version = 0;
    ASSERT_TRUE(driverVersion(&version));
    EXPECT_EQ(version, 460u);
}

// The table of refusals sees only the status. Here the digest is correct, so the log must name the
// shipped image as the reason and not the checksum.
TEST_F(HelperDriverRoot, AStagedFileOtherThanTheShippedImageIsRefusedWithItsReason) {
    const std::string own = drivertest::contentsOf("/bin/sh");
    const std::string path = stage(own);
    EXPECT_EQ(install(path, digestOf(own)), kRefused);
    EXPECT_TRUE(log->contains("INSTALL: STAGED FILE IS NOT THE DRIVER IMAGE THIS SERVICE SHIPS (REFUSED)"));
    EXPECT_FALSE(log->contains("CHECKSUM FAILED"));
    EXPECT_FALSE(std::filesystem::exists(installed()));
    EXPECT_FALSE(serviceRecorded());
}

struct ShippedCase {
    const char* name;
    // Puts an image at the path in its own folder, as the case has it.
    std::function<void(const std::string& folder, const std::string& path, const std::string& image)> make;
};

// The staged file and its digest are valid in each case, so only the state of the shipped image
// can cause the refusal.
TEST_F(HelperDriverRoot, AShippedImageThatOthersThanRootCouldHaveWrittenIsNotInstalled) {
    const std::vector<ShippedCase> cases = {
        {"writable by the group",
         [](const std::string&, const std::string& path, const std::string& bytes) {
             writeFile(path, bytes);
             EXPECT_EQ(chmod(path.c_str(), 0775), 0);
         }},
        {"writable by others",
         [](const std::string&, const std::string& path, const std::string& bytes) {
             writeFile(path, bytes);
             EXPECT_EQ(chmod(path.c_str(), 0757), 0);
         }},
        {"owned by another user",
         [](const std::string&, const std::string& path, const std::string& bytes) {
             writeFile(path, bytes);
             EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }},
        {"in a folder others may write",
         [](const std::string& folder, const std::string& path, const std::string& bytes) {
             writeFile(path, bytes);
             // The sticky bit keeps users from removing each other's files, as in /tmp, but they
             // can still create files in the folder, so it is refused all the same.
             EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
         }},
        {"a link to the image",
         [](const std::string&, const std::string& path, const std::string&) {
             // The target holds the right bytes, so following the link and comparing contents
             // would not reveal it.
             std::filesystem::create_symlink(drivertest::standInPath(), path);
         }},
        {"missing", [](const std::string&, const std::string&, const std::string&) {}},
    };
    uint32_t id = 200;
    for (const ShippedCase& shipped : cases) {
        SCOPED_TRACE(shipped.name);
        // A folder for each case, so modes and owners do not carry over: the first uses
        // shipped-200 with request 201, the second shipped-201 with request 202.
        const std::string folder = root() + "/shipped-" + std::to_string(id);
        std::filesystem::create_directory(folder);
        // Set explicitly because the umask affects the mode a folder is created with; a case must
        // start from a folder only its owner may write.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        quillon_settings().driverImage = folder + "/zoclientd";
        shipped.make(folder, quillon_settings().driverImage, image);
        const std::string path = stage(image);
        EXPECT_EQ(install(path, digestOf(image), ++id), kRefused);
        EXPECT_EQ(drivertest::contentsOf(path), image);
        EXPECT_FALSE(std::filesystem::exists(installed()));
        EXPECT_FALSE(serviceRecorded());
    }
    EXPECT_TRUE(log->contains("INSTALL: SHIPPED DRIVER IMAGE REFUSED"));
}

// Released by the test: the copy waits for it.
std::promise<void>& copyMayRun() {
    // Static so that the copy hook, a lambda without captures, can reach it.
    static std::promise<void> gate;
    return gate;
}

TEST_F(HelperDriverRoot, TheServiceAnswersOthersWhileTheImageIsCopied) {
    // A promise can be fulfilled only once and gives out its future only once, so each run of the
    // test needs a new one.
    copyMayRun() = std::promise<void>();
    helper_install_set_copy_hook([] { copyMayRun().get_future().wait(); });
    // Sent without waiting: install() would block on an answer that cannot come before the gate
    // opens.
    ASSERT_TRUE(client->send(installRequest(stage(image), digestOf(image), 11)));
    // Another client is served, its own installation refused at once, while the copy is held.
    std::unique_ptr<QuillonTestClient> other = connectClient();
    ASSERT_NE(other, nullptr);
    // This request has to be refused before the copy step. A second run of the hook would ask the
    // same promise for its future again, which throws.
    ASSERT_TRUE(other->send(installRequest("/etc/hosts", digestOf("x"), 12)));
    EXPECT_EQ(statusOfAnswer(*other, 12), kRefused);
    // Nothing is installed yet, so the other client really was answered while the copy was held.
    EXPECT_FALSE(std::filesystem::exists(installed()));
    copyMayRun().set_value();
    EXPECT_EQ(statusOfAnswer(*client, 11), 0u);
    // Removed here because this fixture's TearDown clears only the verified hook.
    helper_install_set_copy_hook(nullptr);
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
}

TEST_F(HelperDriverRoot, TheShippedImageIsBesideTheServiceProgramUnlessASettingNamesIt) {
    quillon_settings().driverImage.clear();
    const std::string self = platform::executablePath(platform::currentProcessId());
    // The program's own file name is replaced: /a/b/program gives /a/b/zoclientd. The service runs
    // inside the test program, so that is the program meant.
    EXPECT_EQ(helper_install_image_path(), self.substr(0, self.rfind('/')) + "/zoclientd");
    quillon_settings().driverImage = "/opt/product/zoclientd";
    EXPECT_EQ(helper_install_image_path(), "/opt/product/zoclientd");
}

TEST_F(HelperDriverRoot, AStagingFileSwappedAfterVerificationStillInstallsTheVerifiedBytes) {
    const std::string path = stage(image);
    const std::string other = image + "swapped";
    // Runs inside the service between verification and installation. Capturing local variables by
    // reference works because install() does not return before the answer.
    afterVerification() = [this, &path, &other] {
        const std::string replacement = stage(other, "replacement");
        // The rename puts a different file under the staging path; writing to the path instead
        // would have changed the very file that was verified.
        ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
    };
    EXPECT_EQ(install(path, digestOf(image)), 0u);
    EXPECT_EQ(drivertest::contentsOf(installed()), image);
    // The file put there afterwards is not the one that was installed: it is not deleted.
    EXPECT_EQ(drivertest::contentsOf(path), other);
    EXPECT_TRUE(log->contains("INSTALL: FAILED TO DELETE TEMPORARY FILE"));
}

TEST_F(HelperDriverRoot, WithoutADriversFolderTheRequestFailsAndTheStagingFileStays) {
    const std::string folder = platform::Paths::driverFolder();
    std::filesystem::remove_all(folder);
    // A plain file takes the folder's name, so the folder is not merely missing but cannot be
    // created either.
    std::ofstream(folder) << "not a folder";
    const std::string path = stage(image);
    EXPECT_EQ(install(path, digestOf(image)), kRefused);
    EXPECT_TRUE(log->contains("INSTALL: NO DESTINATION"));
    EXPECT_EQ(drivertest::contentsOf(path), image);
    EXPECT_FALSE(serviceRecorded());
}

TEST_F(HelperDriverRoot, NopAndIncompleteRequests) {
    // No answer to 0x41: the next answer is the next request's.
    ASSERT_TRUE(client->send(QuillonTestClient::frame(HELPER_MSG_NOP, QuillonTestClient::idBody(1))));
    quillontest::expectServed(*client, 2);
    EXPECT_FALSE(std::filesystem::exists(installed()));
    EXPECT_TRUE(log->contains("INSTALL: REQUEST INCOMPLETE"));
}

} // namespace helperdriverroot
