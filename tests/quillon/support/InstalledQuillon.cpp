/*
 * Runs the real program as an installed service and checks which build is serving. SetUp prepares
 * the folder, the program copy, the log watch and the client settings in the registry; a test then
 * installs and starts the service and waits for its log line. Builds are told apart by their MD5,
 * taken once from the file on disk and once from the challenge the running process sends. TearDown
 * makes sure that the service's process is gone before the base class cleans up.
 */
#include "quillon/support/InstalledQuillon.h"

#include "fixtures/SourceTree.h"

#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/privileged/SystemLogCover.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/RunQuietly.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "quillon/core/Quillon.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/util/HelperUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void InstalledQuillonTest::SetUp() {
    QuillonNamespaceTest::SetUp();
    // A skip or fatal failure in the base only returns from its own SetUp, so it has to be checked
    // here.
    if (IsSkipped() || HasFatalFailure())
        return;
    root = std::getenv("AMBREL_ROOT");
    const std::string empty = root + "/empty";
    close(open(empty.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(coverSystemLog(empty.c_str()));
    installed = programCopy("programs", false);
    logFile = root + "/quillon.log";
    // Made before the service first starts; the log file needn't exist yet, because the watch is
    // on its folder.
    watch = std::make_unique<LogFileWatch>(logFile);
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
    platform::regSetStringValue(key, "ClientProgram", platform::executablePath(platform::currentProcessId()));
    platform::regSetStringValue(key, "ClientGroup", "root");
    platform::regCloseKey(key);
}

void InstalledQuillonTest::TearDown() {
    platform::Services services;
    platform::ServiceStatus status;
    // If stopping within 30 seconds fails, the process is killed. The check for an id above 0
    // matters, since kill with 0 would signal the test's own process group.
    if (services.queryStatus(QUILLON_SERVICE_NAME, status) == 0 && status.processId > 0 &&
        services.stop(QUILLON_SERVICE_NAME, 30000, nullptr) != 0)
        kill(status.processId, SIGKILL);
    QuillonNamespaceTest::TearDown();
}

int InstalledQuillonTest::run(const std::vector<std::string>& arguments, std::string* output) {
    const std::string outputFile = root + "/run-output.txt";
    ChildProgram program(arguments, outputFile);
    // The output is read only after the program has ended, so it is complete. Later runs use the
    // same output file.
    const int status = program.wait();
    if (output != nullptr)
        *output = program.output();
    return status;
}

bool InstalledQuillonTest::startInstalled() {
    // Counted before the start, so the line of an earlier start doesn't pass for this one: with 2
    // in the log, it waits for the third.
    const size_t started = watch->count("SERVICE STARTED");
    platform::Services services;
    return services.start(QUILLON_SERVICE_NAME, {"-log-file", logFile, "-log-level", "5"}) == 0 &&
           watch->waitFor("SERVICE STARTED", started + 1);
}

void InstalledQuillonTest::installAndStart(platform::ServiceStatus& status) {
    // A failed ASSERT returns from here with status untouched, so callers should check for a fatal
    // failure before using it.
    ASSERT_EQ(run({installed, "--service-install"}), 0);
    ASSERT_TRUE(startInstalled()) << watch->text();
    status = serviceStatus();
}

void InstalledQuillonTest::expectNewProcessServing(const std::string& digest,
                                                   const platform::ServiceStatus& before) {
    const platform::ServiceStatus after = serviceStatus();
    // Fatal, because the process id compared below means nothing unless the service runs.
    ASSERT_EQ(after.state, platform::ServiceState::Running);
    EXPECT_NE(after.processId, before.processId);
    EXPECT_EQ(platform::executablePath(after.processId), installed);
    EXPECT_EQ(md5Of(installed), digest);
    EXPECT_EQ(challengeDigest(), digest);
}

platform::ServiceStatus InstalledQuillonTest::serviceStatus() {
    platform::ServiceStatus status;
    platform::Services services;
    // When the query fails, the test is marked as failed and the caller gets whatever status
    // holds, by default its initial state.
    EXPECT_EQ(services.queryStatus(QUILLON_SERVICE_NAME, status), 0u);
    return status;
}

std::string InstalledQuillonTest::programCopy(const std::string& folder, bool changed) {
    const std::string path = root + "/" + folder + "/quillon";
    fs::create_directories(root + "/" + folder);
    chmod((root + "/" + folder).c_str(), 0755);
    fs::copy_file(QuillonProgram::path(), path, fs::copy_options::overwrite_existing);
    // Bytes added after the end of an executable aren't loaded, so the changed copy still runs
    // like the first.
    if (changed)
        std::ofstream(path, std::ios::app | std::ios::binary) << "another build";
    // Sets the mode explicitly, whatever the umask is.
    chmod(path.c_str(), 0755);
    return path;
}

std::string InstalledQuillonTest::signatureOf(const std::string& path, const std::string& keyFile) {
    const std::string key =
        keyFile.empty() ? sourcetree::folder() + "/tests/quillon/data/update-key-test.pem" : keyFile;
    const std::string signature = path + ".sig";
    // A failure is only reported; the path is returned even if openssl wrote no signature.
    EXPECT_TRUE(runQuietly({"openssl", "dgst", "-sha256", "-sign", key, "-out", signature, path}));
    return signature;
}

std::string InstalledQuillonTest::md5Of(const std::string& path) {
    uint8_t digest[16];
    if (!helper_util_check(path.c_str(), digest))
        return "";
    // The 16 raw bytes, not hex digits, so the result compares directly with challengeDigest().
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string InstalledQuillonTest::challengeDigest() {
    QuillonTestClient client(11325);
    const std::vector<uint8_t> challenge = client.read(47);
    if (challenge.size() != 47)
        return "";
    // Bytes 9 to 24 of the 47 are the 16 of the digest; a shorter answer has already given "".
    return std::string(challenge.begin() + 9, challenge.begin() + 25);
}
