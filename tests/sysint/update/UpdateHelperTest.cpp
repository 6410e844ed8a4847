// test-label: unit
#include "sysint/update/UpdateHelper.h"

#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/services/Services.h"

#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/StandInPkexec.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the helper's calls for starting programs, opening documents, asking for administrator
// rights, querying services and reading file versions, mostly on real files and processes under
// the test's own root. Small shell scripts take the place of the programs to start. recorder()
// makes such a script together with a fifo, the test starts it through the helper, and recorded()
// then reads back the arguments it received. Tests also change the PATH variable and the identity
// override, which belong to the whole process, so the fixture saves the path before each test and
// puts both back afterwards.
class UpdateHelperTest : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        savedPath = path != nullptr ? path : "";
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        platform::clearIdentityOverride();
    }

    // Writes a file below the root and returns its full path. The inner block closes the stream
    // before the path is handed out: Linux refuses to execute a file that is still open for
    // writing, and buffered text might not have reached it yet.
    std::string file(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = root.path() + "/" + name;
        {
            std::ofstream out(path, std::ios::binary);
            out << content;
        }
        // Set explicitly because the mode of a newly created file depends on the umask and would
        // carry no execute bit.
        chmod(path.c_str(), mode);
        return path;
    }
    // A program that writes its arguments, one a line, into a fifo the test reads.
    std::string recorder(const std::string& name) {
        // Only the latest fifo is remembered, so a second recorder() call in the same test
        // redirects recorded() to the new one.
        fifo = root.path() + "/" + name + ".args";
        // The fifo must exist before the script runs; otherwise the shell's redirection would
        // create an ordinary file and recorded() could miss the output.
        mkfifo(fifo.c_str(), 0600);
        return file(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + fifo + "\n", 0755);
    }
    // What the recorder wrote, waiting up to 10 s for it to write and finish.
    std::string recorded() {
        // Without O_NONBLOCK this open would hang until a writer appears, for ever if the program
        // never started. The script's own open waits for a reader, so nothing is lost when it gets
        // there first.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string text;
        char buffer[4096];
        pollfd entry{fd, POLLIN, 0};
        // The time limit applies to each wait. A program that never opens the fifo ends the loop
        // by timeout, and the result is an empty string.
        while (fd >= 0 && poll(&entry, 1, 10000) == 1) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            // Zero means the script has closed its end, so the text is complete.
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        if (fd >= 0)
            close(fd);
        return text;
    }

    // Holds the files, scripts and fifos of the test.
    ScopedAmbrelRoot root;
    std::string savedPath;
    std::string fifo;
};

TEST_F(UpdateHelperTest, StartResultsSayWhatHappened) {
    // Lacks the execute bit on purpose, because the next file names it as its interpreter.
    const std::string plain = file("plain", "not a program\n", 0644);
    // The script itself is executable, but the kernel may not execute its interpreter, so the
    // start fails with a permission error and not with a missing file.
    const std::string refused = file("refused", "#!" + plain + "\n", 0755);
    // Executable, but with neither a known binary header nor "#!", so the kernel rejects the
    // format. The length 13 is three control bytes plus the ten characters of " no format".
    const std::string garbage = file("garbage", std::string("\x01\x02\x03 no format", 13), 0755);
    const struct {
        const char* verb;
        std::string file;
        const char* directory;
        int result;
    } table[] = {
        {"open", "true", nullptr, UpdateHelper::kStarted},
        {nullptr, "/bin/true", nullptr, UpdateHelper::kStarted},
        {"open", "true", "/", UpdateHelper::kStarted},
        {"open", "/no/such/program", nullptr, UpdateHelper::kFileNotFound},
        {"open", "no-such-program-here", nullptr, UpdateHelper::kFileNotFound},
        {"open", "", nullptr, UpdateHelper::kFileNotFound},
        {"open", refused, nullptr, UpdateHelper::kAccessDenied},
        {"open", garbage, nullptr, UpdateHelper::kBadFormat},
        {"open", "true", "/no/such/folder", UpdateHelper::kPathNotFound},
        {"print", "true", nullptr, UpdateHelper::kNoAssociation},
    };
    for (const auto& row : table) {
        EXPECT_EQ(
            UpdateHelper::__ShellExecute(nullptr, row.verb, row.file.c_str(), nullptr, row.directory, 0),
            row.result)
            << row.file;
    }
    // Tested outside the table because its std::string column cannot hold null. A null file gives
    // the same result as an empty one.
    EXPECT_EQ(UpdateHelper::__ShellExecute(nullptr, "open", nullptr, nullptr, nullptr, 0),
              UpdateHelper::kFileNotFound);
}

TEST_F(UpdateHelperTest, NoShellEverReadsTheCommand) {
    const std::string marker = root.path() + "/made";
    // A shell would run the substitution before the program, and the rest after it.
    const std::string parameters = "$(touch " + marker + ") ; touch " + marker + " && \"two words\"";
    const std::string program = recorder("record");
    ASSERT_GT(UpdateHelper::__ShellExecute(nullptr, "open", program.c_str(), parameters.c_str(), nullptr, 1),
              32);
    // Blanks separate the arguments and double quotes join them, which gives seven lines:
    // "$(touch" and the path with ")" are two, "two words" is one without its quotes. The
    // comparison needs a root path without blanks.
    EXPECT_EQ(recorded(), "$(touch\n" + marker + ")\n;\ntouch\n" + marker + "\n&&\ntwo words\n");
    EXPECT_FALSE(fs::exists(marker));

    // The whole text is looked up as one program name. If it were split or given to a shell,
    // "true" would start and the marker would appear.
    const std::string command = "true; touch " + marker;
    EXPECT_EQ(UpdateHelper::__ShellExecute(nullptr, "open", command.c_str(), nullptr, nullptr, 0),
              UpdateHelper::kFileNotFound);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateHelperTest, DocumentsAndLinksGoToTheOpenerAsOneArgument) {
    const std::string folder = root.path() + "/bin";
    fs::create_directory(folder);
    // Only the script moves. It writes to the fifo by absolute path, so recorded() still finds its
    // output.
    fs::rename(recorder("xdg-open"), folder + "/xdg-open");
    setenv("PATH", (folder + ":/usr/bin:/bin").c_str(), 1);
    const std::string document = file("notes.txt", "text\n", 0644);
    for (const std::string& target : {std::string("https://ap.example/zo/a b;touch x?c=1&d=$(id)"),
                                      std::string("about:blank"), document}) {
        ASSERT_GT(UpdateHelper::__ShellExecute(nullptr, "open", target.c_str(), "ignored", nullptr, 1), 32);
        // One line proves one argument: the link's blank, semicolon and "$(id)" arrive unchanged,
        // and the parameter "ignored" would have added a second line.
        EXPECT_EQ(recorded(), target + "\n");
    }
    // No opener on the path (the machine's own xdg-open may be installed, so the path names none).
    const std::string empty = root.path() + "/no-opener";
    fs::create_directory(empty);
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(UpdateHelper::__ShellExecute(nullptr, "open", "about:blank", nullptr, nullptr, 1),
              UpdateHelper::kNoAssociation);
}

// Without pkexec on the path nobody can be asked, which is no refusal; with it, the program is run
// through it, which must still see its caller, and its answer is the result.
TEST_F(UpdateHelperTest, RunasNeedsSomebodyToGrantTheRights) {
    const std::string folder = root.path() + "/bin";
    fs::create_directory(folder);
    // The path names this folder alone, so a pkexec installed on the machine cannot be found.
    setenv("PATH", folder.c_str(), 1);
    platform::IdentityOverride identity;
    // A caller with administrator rights is started without pkexec, as the end of this test shows,
    // so the rights must be off here.
    identity.administrator = false;
    platform::setIdentityOverride(identity);
    EXPECT_EQ(UpdateHelper::__ShellExecute(nullptr, "runas", "/bin/true", nullptr, nullptr, 1),
              UpdateHelper::kNoElevationHelper);

    const std::string ran = root.path() + "/ran";
    // Appends its arguments, so the file shows how often the program really ran over all rows.
    const std::string program = file("program", "#!/bin/sh\nprintf '%s\\n' \"$@\" >>" + ran + "\n", 0755);
    const struct {
        StandInPkexec::Answer answer;
        int result;
        const char* logged;
    } table[] = {
        {StandInPkexec::Answer::Run, UpdateHelper::kStarted, nullptr},
        {StandInPkexec::Answer::Dismiss, UpdateHelper::kAccessDenied, "was dismissed"},
        {StandInPkexec::Answer::Refuse, UpdateHelper::kAccessDenied, "pkexec refused to run "},
    };
    // Created only after the check above, which needs a folder without pkexec.
    StandInPkexec pkexec(folder);
    std::string calls;
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        // A fresh recorder for each row keeps a message of an earlier row from satisfying this
        // one.
        RecordedLogLines log;
        EXPECT_EQ(UpdateHelper::__ShellExecute(nullptr, "runas", program.c_str(), "--service-start", "/", 1),
                  row.result);
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, row.logged)) << log.all();
        }
        // Each row adds the program, its argument and a "--" line, also when the answer is no,
        // because the request reached pkexec all the same.
        calls += program + "\n--service-start\n--\n";
    }
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
    std::ifstream given(ran);
    // Three requests but one line: only the row answered with Run executed the program.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(given), {}), "--service-start\n");

    identity.administrator = true;
    platform::setIdentityOverride(identity);
    // With pkexec gone, the start can succeed only if an administrator's request bypasses it.
    fs::remove(folder + "/pkexec");
    EXPECT_GT(UpdateHelper::__ShellExecute(nullptr, "runas", "/bin/true", nullptr, nullptr, 1), 32);
}

TEST_F(UpdateHelperTest, ServiceQueriesFollowTheServiceManager) {
    const std::string image = root.path() + "/probe-daemon";
    // A copy of sleep serves as the service: with the argument 300 it stays alive long enough to
    // be seen running.
    fs::copy_file(platform::findProgram("sleep"), image);
    EXPECT_FALSE(UpdateHelper::IsServiceInstalled("AmbrelQuillon"));
    EXPECT_FALSE(UpdateHelper::IsServiceRunning("AmbrelQuillon"));
    char location[260] = "untouched";
    EXPECT_EQ(UpdateHelper::GetServiceLocation("AmbrelQuillon", location, sizeof location), 0);

    platform::Services services;
    platform::ServiceConfig config;
    config.imagePath = "\"" + image + "\" 300";
    ASSERT_EQ(services.create("AmbrelQuillon", config), 0u);
    EXPECT_TRUE(UpdateHelper::IsServiceInstalled("AmbrelQuillon"));
    EXPECT_FALSE(UpdateHelper::IsServiceRunning("AmbrelQuillon"));
    ASSERT_EQ(services.start("AmbrelQuillon", {}), 0u);
    platform::ServiceStatus status;
    EXPECT_EQ(UpdateHelper::QueryService("AmbrelQuillon", &status), 1);
    EXPECT_EQ(status.state, platform::ServiceState::Running);
    EXPECT_TRUE(UpdateHelper::IsServiceRunning("AmbrelQuillon"));
    EXPECT_EQ(UpdateHelper::GetServiceLocation("AmbrelQuillon", location, sizeof location), 1);
    EXPECT_EQ(std::string(location), config.imagePath);
    // A short buffer truncates and still reports success: size 6 holds five characters and the
    // terminator.
    EXPECT_EQ(UpdateHelper::GetServiceLocation("AmbrelQuillon", location, 6), 1);
    EXPECT_EQ(std::string(location), config.imagePath.substr(0, 5));
    EXPECT_EQ(services.stop("AmbrelQuillon", 10000, nullptr), 0u);
    // Stopping ends the process but keeps the registration; only remove() makes the service count
    // as not installed.
    EXPECT_TRUE(UpdateHelper::IsServiceInstalled("AmbrelQuillon"));
    EXPECT_FALSE(UpdateHelper::IsServiceRunning("AmbrelQuillon"));
    ASSERT_EQ(services.remove("AmbrelQuillon"), 0u);
    EXPECT_FALSE(UpdateHelper::IsServiceInstalled("AmbrelQuillon"));
}

TEST_F(UpdateHelperTest, WhoCanWriteTheDriverFolderCountsAsAdministrator) {
    platform::IdentityOverride identity;
    identity.administrator = false;
    platform::setIdentityOverride(identity);
    EXPECT_TRUE(UpdateHelper::CanWriteDriverDirectory());
    EXPECT_TRUE(UpdateHelper::HasAdminRights());
    // The write probe must leave nothing behind in the folder.
    EXPECT_TRUE(fs::is_empty(platform::Paths::driverFolder()));

    // A driver folder that cannot hold files leaves the group membership to decide.
    const std::string drivers = platform::Paths::driverFolder();
    fs::remove(drivers);
    // A plain file in place of the folder stops writing even for root, whom permission bits would
    // not hold back.
    std::ofstream(drivers) << "in the way";
    EXPECT_FALSE(UpdateHelper::CanWriteDriverDirectory());
    EXPECT_FALSE(UpdateHelper::HasAdminRights());
    identity.administrator = true;
    platform::setIdentityOverride(identity);
    EXPECT_TRUE(UpdateHelper::HasAdminRights());
}

TEST_F(UpdateHelperTest, FileVersionIsWrittenAsFourNumbers) {
    // Explicit lengths keep the null byte inside the stamp, which ends the version before "tail".
    // The "\x7f" stands in a literal of its own because the following E would be read as another
    // hex digit.
    const std::string stamped = file("stamped",
                                     std::string("\x7f"
                                                 "ELF...",
                                                 7) +
                                         std::string("AmbrelFileVersion=4.60.2.0\0tail", 31),
                                     0755);
    char text[32] = "";
    EXPECT_EQ(UpdateHelper::GetFileVersionString(stamped.c_str(), text, sizeof text), text);
    EXPECT_STREQ(text, "4.60.2.0");
    platform::FixedFileVersion version;
    ASSERT_EQ(UpdateHelper::GetFileVersionFixed(stamped.c_str(), &version), 0);
    // Each half packs two numbers, the first in the upper 16 bits: 4 and 60 give 262204, and 2 and
    // 0 give 131072 in the next check.
    EXPECT_EQ(version.fileVersionMS, (4u << 16) | 60u);
    EXPECT_EQ(version.fileVersionLS, 2u << 16);

    EXPECT_EQ(UpdateHelper::GetFileVersionString(stamped.c_str(), text, 8), nullptr); // no room for all of it
    const std::string unstamped = file("unstamped", "no version here", 0644);
    EXPECT_EQ(UpdateHelper::GetFileVersionString(unstamped.c_str(), text, sizeof text), nullptr);
    EXPECT_EQ(UpdateHelper::GetFileVersionString("/no/such/file", text, sizeof text), nullptr);
}

} // namespace
