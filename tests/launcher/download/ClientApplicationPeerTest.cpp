// test-label: peer
// Making the check program ready against a real HTTPS server (python3's http.server in TLS) that
// serves "/zo/<name>" and its checksum file signed by an outside signer: download, verification,
// the kept archive, the fresh folder of every launch, and what is left after each failure.
#include "launcher/download/ClientApplication.h"

#include "fixtures/SourceTree.h"
#include "fixtures/fakes/FakeDesktopDialogs.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/process/RunQuietly.h"
#include "launcher/LauncherStrings.h"
#include "launcher/checksum/SignedChecksumFile.h"
#include "launcher/download/ArchiveCopy.h"
#include "launcher/support/CheckProgram.h"
#include "launcher/support/OutsideSigner.h"
#include "platform/files/Paths.h"
#include "platform/tls/Crypto.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// This one name is both the last part of the address the archive is served at and the file name it
// is kept under in the private folder, so the tests use it for requests and for paths alike.
constexpr const char* kName = "ProbexWindows.exe";

// A file that cannot be opened gives an empty string and no error, so a missing file shows up in a
// test as a failed comparison with the expected bytes.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> md5Of(const std::string& bytes) {
    platform::Md5Digest digest{};
    platform::md5(bytes.data(), bytes.size(), digest);
    return {digest.begin(), digest.end()};
}

// Two lower-case digits a byte, with leading zeros kept: the bytes 0x0a 0xff give "0aff". The
// buffer has room for the two digits and the terminating null.
std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The site, the signer and the two archives are made once and shared by the whole suite, and the
// tests only read them. The server, the verifier and the dialogs are new for each test, so request
// counts and recorded boxes start from nothing. Several tests compare the complete listing of the
// private folder, so they depend on it being empty when they begin.
class ClientApplicationPeerTest : public testing::Test {
protected:
    // The order matters: both archives must exist before the signer runs, because it signs their
    // MD5 digests, and the signatures must exist before the checksum files are put on the site.
    static void SetUpTestSuite() {
        const std::string work = platform::Paths::root() + "/suite";
        fs::create_directories(work);
        site = new HttpsTestSite(work);
        signer = new OutsideSigner(work, 1408);
        ASSERT_TRUE(checkprogram::pack(work + "/program.zip", ""));
        archive = new std::string(fileBytes(work + "/program.zip"));
        // An archive without the program, made by python's zipfile.
        ASSERT_TRUE(
            runQuietly({"python3", sourcetree::folder() + "/tests/launcher/data/make_zip.py",
                        work + "/empty.zip", R"([{"name": "ProbexWindows/readme.txt", "text": "x"}])"}));
        emptyArchive = new std::string(fileBytes(work + "/empty.zip"));
        // The signatures are used by index below, so this order is part of the setup: 0 fits the
        // archive, 1 is good but for other bytes, 2 fits the archive without the program, and 3
        // covers the right digest but is made in the "no-marker" way, which the launcher must
        // refuse.
        const std::vector<std::string> signatures = signer->signAll({{md5Of(*archive), "good"},
                                                                     {md5Of("other bytes"), "good"},
                                                                     {md5Of(*emptyArchive), "good"},
                                                                     {md5Of(*archive), "no-marker"}});
        // The checksum file gives the digits it signs: the launcher logs them.
        const auto serve = [](const std::string& name, const std::string& bytes, const std::string& signature,
                              const std::string& digest) {
            site->put(std::string("/zo/") + name, bytes);
            site->put(std::string("/zo/") + name + ".sfv", OutsideSigner::body(signature, digest));
        };
        serve(kName, *archive, signatures[0], hexOf(md5Of(*archive)));
        // The signature is good here, so the checksum step passes and the mismatch can be found
        // only after the archive has been downloaded.
        serve("Differs.exe", *archive, signatures[1], hexOf(md5Of("other bytes")));
        serve("Empty.exe", *emptyArchive, signatures[2], hexOf(md5Of(*emptyArchive)));
        // The archive itself is the right one; the signature alone makes this name fail, and it
        // must fail before the archive is requested.
        serve("Forged.exe", *archive, signatures[3], "");
        // Signature and digest both fit the complete archive, so the failure expected of this name
        // comes from the transfer and not from the checksum.
        serve("Cut.exe", *archive, signatures[0], hexOf(md5Of(*archive)));
        site->put("/zo/Cut.exe.cut", "");
        // No ".sfv" file goes with this name, so its checksum request finds nothing although the
        // archive is there.
        site->put("/zo/Unsigned.exe", *archive);
    }
    // If the setup stopped early at a failed assertion, the pointers it had not reached are still
    // null, and deleting null does nothing.
    static void TearDownTestSuite() {
        delete site;
        delete signer;
        delete archive;
        delete emptyArchive;
    }

    // Every test begins with the "good" certificate; a test that needs another calls start()
    // again, which replaces this server.
    void SetUp() override {
        ASSERT_TRUE(site->trustForAccessPointRequests());
        start("good");
        verifier = std::make_unique<SignedChecksumFile>(signer->publicKey());
    }

    // The new server is started before the assignment destroys the earlier one. Counts taken
    // through the member afterwards belong to the new server alone.
    void start(const std::string& stem) {
        server = site->start(stem);
        ASSERT_NE(server->port(), 0) << server->output();
    }
    // The port is read at each call, so an access point must be asked for again after start() has
    // replaced the server.
    ClientApplication::Server accessPoint() const { return {"localhost", server->port(), "https"}; }
    // Archive requests that reached the server (not those of the checksum file), once as many as
    // expected have.
    size_t archiveRequests(size_t expected, const std::string& name = kName) {
        // The newline ends the match right after the name. Without it "GET /zo/ProbexWindows.exe"
        // would also match the request for "ProbexWindows.exe.sfv", and one launch would count as
        // two.
        return server->waitForCount("GET /zo/" + name + "\n", expected);
    }
    // What the private folder holds, by name.
    std::vector<std::string> kept() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename());
        // A directory iterator gives entries in no particular order, so they are sorted to be
        // comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The program lies one folder deep inside the folder of its launch, so two steps up are
    // needed: "private/run/inner/program" gives "private/run".
    static std::string folderOf(const std::string& program) {
        return fs::path(program).parent_path().parent_path().string();
    }

    static HttpsTestSite* site;
    static OutsideSigner* signer;
    static std::string* archive;
    static std::string* emptyArchive;
    std::unique_ptr<HttpsTestServer> server;
    // Each ClientApplication gets plain pointers to the verifier and the dialogs. The tests make
    // theirs as local objects, which are gone before these members are destroyed.
    std::unique_ptr<SignedChecksumFile> verifier;
    FakeDesktopDialogs dialogs;
    std::string folder = platform::Paths::privateTempFolder();
};

HttpsTestSite* ClientApplicationPeerTest::site = nullptr;
OutsideSigner* ClientApplicationPeerTest::signer = nullptr;
std::string* ClientApplicationPeerTest::archive = nullptr;
std::string* ClientApplicationPeerTest::emptyArchive = nullptr;

TEST_F(ClientApplicationPeerTest, AMissingArchiveIsDownloadedVerifiedKeptAndUnpackedWithoutABox) {
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare(kName, accessPoint());
    ASSERT_EQ(prepared.error, 0u);
    const std::string run = folderOf(prepared.program);
    EXPECT_EQ(fs::path(run).parent_path(), fs::path(folder));
    EXPECT_EQ(fileBytes(prepared.program), fileBytes(checkprogram::path()));
    // The comparison is for equality, so any permission for the group or for others fails it, not
    // just a missing one for the owner.
    EXPECT_EQ(fs::status(run).permissions(), fs::perms::owner_all) << "a private folder";
    EXPECT_EQ(fs::status(prepared.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fileBytes(folder + "/" + kName), *archive) << "the verified archive is kept";
    // The list is sorted, so this expectation also relies on the name of the launch's folder
    // sorting before "ProbexWindows.exe". Any leftover would make the list longer and fail the
    // test.
    EXPECT_EQ(kept(), (std::vector<std::string>{fs::path(run).filename(), kName})) << "no temporary file";
    EXPECT_EQ(archiveRequests(1), 1u);
    EXPECT_EQ(server->waitForCount("GET /zo/ProbexWindows.exe.sfv", 1), 1u);
    EXPECT_EQ(dialogs.shownCount("messagebox") + dialogs.shownCount("certvalidation"), 0u)
        << "no box, no question";
    // The progress window followed the download on its own thread and was closed at its end.
    const auto windows = dialogs.downloadWindows();
    ASSERT_EQ(windows.size(), 1u);
    // The window's fields are shared with the thread that fills them, so they are read under its
    // lock. The check follows prepare() directly, so the window has to be closed by the time
    // prepare() returns.
    std::lock_guard<std::mutex> guard(windows[0]->lock);
    EXPECT_TRUE(windows[0]->shown);
    EXPECT_TRUE(windows[0]->closed);
    ASSERT_FALSE(windows[0]->received.empty());
    EXPECT_EQ(windows[0]->received.back(), archive->size());
    EXPECT_TRUE(std::is_sorted(windows[0]->received.begin(), windows[0]->received.end()));
    using namespace platform::http_status;
    const std::vector<uint32_t> phases = {kResolving, kConnecting, kConnected, kSending, kSent, kReceived};
    // More statuses may follow the first six, so only the beginning is compared. The size is
    // asserted first because begin() + 6 would run past the end of a shorter list.
    ASSERT_GE(windows[0]->statuses.size(), phases.size());
    EXPECT_EQ(std::vector<uint32_t>(windows[0]->statuses.begin(), windows[0]->statuses.begin() + 6), phases);
}

TEST_F(ClientApplicationPeerTest, EveryLaunchUnpacksTheVerifiedArchiveAfreshSoATamperedProgramNeverRuns) {
    ClientApplication application(&dialogs, verifier.get());
    const std::string first = application.prepare(kName, accessPoint()).program;
    ASSERT_FALSE(first.empty());
    // The unpacked program is overwritten while the kept archive stays intact, so the second
    // launch can find a matching archive and must still not reuse the unpacked file.
    std::ofstream(first, std::ios::binary | std::ios::trunc) << "#!/bin/sh\ntouch tampered\n";
    const std::string second = application.prepare(kName, accessPoint()).program;
    ASSERT_FALSE(second.empty());
    EXPECT_NE(folderOf(second), folderOf(first));
    EXPECT_FALSE(fs::exists(folderOf(first))) << "the earlier folder goes";
    EXPECT_EQ(fileBytes(second), fileBytes(checkprogram::path()));
    EXPECT_EQ(archiveRequests(1), 1u) << "a matching archive is not fetched again";
    EXPECT_EQ(dialogs.downloadWindows().size(), 1u) << "nor shown a download window";
    {
        // The inner scope destroys the second object before the folder is listed. What must remain
        // is the archive and the folder of the first object, which is still alive: another
        // object's launch and end must not touch it.
        ClientApplication other(&dialogs, verifier.get());
        EXPECT_NE(other.prepare(kName, accessPoint()).program, "");
    }
    EXPECT_EQ(kept(), (std::vector<std::string>{fs::path(folderOf(second)).filename(), kName}))
        << "each object removes its own folder when it goes";
}

TEST_F(ClientApplicationPeerTest, AKeptArchiveThatNoLongerMatchesIsReplacedByTheVerifiedDownload) {
    // The planted bytes are readable but have the wrong checksum. This case is repaired without a
    // message box, unlike the unreadable archive in the next test.
    std::ofstream(folder + "/" + kName, std::ios::binary) << "an older or damaged archive";
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare(kName, accessPoint());
    ASSERT_EQ(prepared.error, 0u);
    EXPECT_EQ(fileBytes(prepared.program), fileBytes(checkprogram::path()));
    EXPECT_EQ(fileBytes(folder + "/" + kName), *archive);
    EXPECT_EQ(archiveRequests(1), 1u);
    EXPECT_EQ(dialogs.shownCount("messagebox"), 0u);
}

TEST_F(ClientApplicationPeerTest, AKeptArchiveThatCannotBeReadShowsItsBoxAndIsDownloadedAgain) {
    // Past the largest archive the launcher reads (a sparse file costs no disk).
    std::ofstream(folder + "/" + kName).close();
    // One byte past the limit is the smallest size that must be refused. The file is created first
    // because resize_file works only on a file that exists.
    fs::resize_file(folder + "/" + kName, ArchiveCopy::kLargestArchive + 1);
    std::vector<std::string> boxes;
    dialogs.onMessageBox = [&boxes](const std::string& text) {
        boxes.push_back(text);
        return dialog_result::kOk;
    };
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare(kName, accessPoint());
    EXPECT_EQ(prepared.error, 0u);
    EXPECT_EQ(boxes,
              std::vector<std::string>{launcher::launcherString(launcher::kStringLocalChecksumFailed)});
    // The first dialog on record is this box, so the user was told before any other dialog of the
    // launch appeared.
    EXPECT_EQ(dialogs.records().front().texts.at(1), "Client Scan Information");
    EXPECT_EQ(fileBytes(folder + "/" + kName), *archive);
}

TEST_F(ClientApplicationPeerTest,
       WithoutAVerifiedChecksumNothingIsFetchedOrUnpackedEvenWithAnArchivePresent) {
    // The second round puts the right archive in place under each name, which shows that a kept
    // file is not enough to launch when no signed checksum vouches for it.
    for (const bool present : {false, true}) {
        for (const char* name : {"Unsigned.exe", "Forged.exe", "Nowhere.exe"}) {
            if (present)
                std::ofstream(folder + "/" + name, std::ios::binary) << *archive;
            ClientApplication application(&dialogs, verifier.get());
            const ClientApplication::Prepared prepared = application.prepare(name, accessPoint());
            EXPECT_EQ(prepared.error, launcher::kStringChecksumFetchFailed) << name;
            EXPECT_EQ(prepared.program, "") << name;
            EXPECT_EQ(archiveRequests(0, name), 0u) << name;
            // Removing the file keeps one name's archive from appearing in the later check for an
            // empty folder. In the first round there is nothing to remove, which is no error.
            fs::remove(folder + "/" + name);
        }
    }
    // An empty name, a parent folder and names with a slash could point outside the private folder
    // or at no file, so they are refused before a request is sent.
    for (const char* name : {"", "..", "../ProbexWindows.exe", "a/b"}) {
        ClientApplication application(&dialogs, verifier.get());
        EXPECT_EQ(application.prepare(name, accessPoint()).error, launcher::kStringChecksumFetchFailed)
            << name;
    }
    // Two rounds of three names make 6 checksum requests. Matching on "GET" alone counts requests
    // of every kind, so an archive request or one for the four refused names would raise the
    // total.
    EXPECT_EQ(server->waitForCount("GET", 6), 6u) << "only the checksum files of the valid names";
    EXPECT_TRUE(kept().empty()) << "no folder was made";
    server->stop();
    ClientApplication application(&dialogs, verifier.get());
    EXPECT_EQ(application.prepare(kName, accessPoint()).error, launcher::kStringChecksumFetchFailed)
        << "nobody listening";
    EXPECT_TRUE(dialogs.records().empty()) << "the box is the caller's, and nothing was downloaded";
}

TEST_F(ClientApplicationPeerTest, ADownloadThatFailsOrDiffersInstallsAndUnpacksNothing) {
    // Only the first name has an older archive, so the loop covers a failure with something to
    // preserve and one with nothing there before.
    std::ofstream(folder + "/Differs.exe", std::ios::binary) << "old unverified archive";
    for (const char* name : {"Differs.exe", "Cut.exe"}) {
        ClientApplication application(&dialogs, verifier.get());
        const ClientApplication::Prepared prepared = application.prepare(name, accessPoint());
        EXPECT_EQ(prepared.error, launcher::kStringDownloadFailed) << name;
        EXPECT_EQ(prepared.program, "") << name;
        EXPECT_EQ(archiveRequests(1, name), 1u) << name;
    }
    EXPECT_EQ(kept(), std::vector<std::string>{"Differs.exe"}) << "no temporary file, no folder";
    for (const auto& window : dialogs.downloadWindows()) {
        std::lock_guard<std::mutex> guard(window->lock);
        EXPECT_TRUE(window->closed) << "closed in failure too";
    }
    // The download is checked before it takes the archive's name, so a failed one leaves the older
    // file with its bytes unchanged.
    EXPECT_EQ(fileBytes(folder + "/Differs.exe"), "old unverified archive");
}

TEST_F(ClientApplicationPeerTest, AVerifiedDownloadThatCannotBeKeptIsNotUnpacked) {
    // A folder with something in it stands at the archive's name. A file cannot be renamed over
    // it, and a plain remove does not clear it, so the checked download has nowhere to go.
    fs::create_directories(folder + "/" + kName + "/inside");
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare(kName, accessPoint());
    EXPECT_EQ(prepared.error, launcher::kStringDownloadFailed);
    EXPECT_EQ(prepared.program, "");
    EXPECT_EQ(kept(), std::vector<std::string>{kName});
}

TEST_F(ClientApplicationPeerTest, LinksPlantedAtTheArchivesNameAreNeverFollowed) {
    const std::string outside = platform::Paths::root() + "/outside.zip";
    std::ofstream(outside, std::ios::binary) << *archive;
    fs::create_symlink(outside, folder + "/" + kName);
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare(kName, accessPoint());
    ASSERT_EQ(prepared.error, 0u);
    EXPECT_EQ(archiveRequests(1), 1u) << "a link is no archive, even to the right bytes";
    EXPECT_FALSE(fs::is_symlink(folder + "/" + kName));
    EXPECT_EQ(fileBytes(folder + "/" + kName), *archive);
    // The second half plants the link again, now to a file with other bytes. Had the new archive
    // been written through the link, this file would hold the archive instead of "outside".
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << "outside";
    fs::remove(folder + "/" + kName);
    fs::create_symlink(outside, folder + "/" + kName);
    EXPECT_EQ(application.prepare(kName, accessPoint()).error, 0u);
    EXPECT_EQ(fileBytes(outside), "outside") << "the link was replaced, not written through";
}

// The checksum file is good and fits these bytes, so download and verification succeed and the
// archive is kept; the failure comes at the unpacking, and only the launch's folder is taken away
// again.
TEST_F(ClientApplicationPeerTest, AnArchiveWithoutTheProgramFailsTheUnpackingAndLeavesNoFolder) {
    ClientApplication application(&dialogs, verifier.get());
    const ClientApplication::Prepared prepared = application.prepare("Empty.exe", accessPoint());
    EXPECT_EQ(prepared.error, launcher::kStringExtractFailed);
    EXPECT_EQ(prepared.program, "");
    EXPECT_EQ(kept(), std::vector<std::string>{"Empty.exe"});
}

TEST_F(ClientApplicationPeerTest, AnUnknownAuthorityIsAskedAboutAndARefusalEndsTheCheck) {
    start("unknown");
    size_t asked = 0;
    dialogs.onCertValidation = [&asked](const std::string&) {
        ++asked;
        return dialog_result::kCancel;
    };
    ClientApplication refusing(&dialogs, verifier.get());
    EXPECT_EQ(refusing.prepare(kName, accessPoint()).error, launcher::kStringChecksumFetchFailed);
    EXPECT_EQ(asked, 1u);
    // The counter goes on from the refusal. An acceptance holds for one request and not for the
    // next, so a full launch asks twice: 1 + 2 = 3.
    dialogs.onCertValidation = [&asked](const std::string&) {
        ++asked;
        return dialog_result::kOk;
    };
    ClientApplication accepting(&dialogs, verifier.get());
    EXPECT_EQ(accepting.prepare(kName, accessPoint()).error, 0u);
    EXPECT_EQ(asked, 3u) << "the checksum file's request and the archive's";
    // The server is stopped before its connections are counted, so the number is final. An
    // accepted request takes two connections, one that fails the check and one sent again: 1 + 2 *
    // 2 = 5.
    server->stop();
    EXPECT_EQ(server->count("CONNECTION"), 5u) << "one refused, then two asked and two accepted";
}

} // namespace
