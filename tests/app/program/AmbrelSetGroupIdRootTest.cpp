// test-label: root
// The program installed set-group-id to a group with no members (here one of the test's own), run
// by another user with an environment and arguments of his making: a Qt plugin of his wherever Qt
// can be told to look for one, a gdb and other helpers of his first in his PATH, a full dump asked
// for and a crash. None of his code runs with the program's group. The same copy without the
// set-group-id bit shows that each door leads to his code. On a desktop of GTK's, the program starts
// all the same (GTK ends a set-id process that loads it, and Qt would load it for its theme).
#include "app/program/ProgramTestFiles.h"
#include "fixtures/display/XvfbDisplay.h"
#include "fixtures/process/ChildOutputReader.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace setgroupidprogram {

using namespace programtest;

constexpr gid_t kProgramGroup = 4249;
constexpr uid_t kNobody = 65534;
constexpr int kExitWaitMs = 60000;

// Programs the user's PATH could offer; each of his copies tells with which groups it ran.
const char* const kHelpers[] = {"gdb",    "xdg-open",   "xdg-mime", "gsettings",
                                "pkexec", "fusermount", "smbnetfs", "resolvectl"};

// One way to tell Qt where to load platform plugins from (the platform asked for is the plugin's).
struct Door {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
};

void give(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Real and effective group of a running process, "" when it is gone.
std::string groupsOf(int pid) {
    std::istringstream status(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Gid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            std::string real;
            std::string effective;
            fields >> real >> effective;
            return real + " " + effective;
        }
    }
    return "";
}

class AmbrelSetGroupIdRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a set-group-id program and another user";
        ASSERT_EQ(chmod(root.c_str(), 0711), 0);
        // The program as an installation leaves it, and a plain copy.
        const fs::path programs = root / "bin";
        fs::create_directories(programs);
        give(programs, 0, 0, 0755);
        fs::copy_file(buildFolder() / "src" / "app" / "ambrel", setGroupId);
        give(setGroupId, 0, kProgramGroup, 02755);
        fs::copy_file(setGroupId, plain);
        give(plain, 0, 0, 0755);
        // The user's own folders.
        fs::create_directories(root / "users" / std::to_string(kNobody));
        give(root / "users", 0, 0, 0755);
        give(root / "users" / std::to_string(kNobody), kNobody, kNobody, 0700);
        fs::create_directories(root / ("temp-" + std::to_string(kNobody)));
        give(root / ("temp-" + std::to_string(kNobody)), kNobody, kNobody, 0700);
        // His code: a platform plugin and helpers that record who ran them.
        fs::create_directories(platforms);
        fs::copy_file(buildFolder() / "tests" / "libqambreltest.so", platforms / "libqambreltest.so");
        fs::create_directories(helpers);
        fs::create_directories(records);
        for (const char* helper : kHelpers) {
            const fs::path script = helpers / helper;
            writeFile(script,
                      "#!/usr/bin/python3\nimport os\nopen('" + records.string() + "/" + helper +
                          "-' + str(os.getpid()), 'w').write('%d %d\\n' % (os.getgid(), os.getegid()))\n");
            give(script, kNobody, kNobody, 0755);
        }
        for (const fs::path& folder : {own, own / "plugins", platforms, helpers, records})
            give(folder, kNobody, kNobody, 0755);
        // His session's runtime folder, where Qt keeps its files (else it makes one in /tmp).
        fs::create_directories(runtime);
        give(runtime, kNobody, kNobody, 0700);
    }

    // Runs the program as the user through the door until its loop runs, then crashes it. The
    // groups the program had meanwhile.
    std::string crashedRun(const fs::path& program, const Door& door) {
        platform::UserAccount account;
        EXPECT_TRUE(platform::lookupUser(kNobody, account));
        platform::LaunchRequest request;
        request.program = program.string();
        request.arguments = {"ambrel",         "-log-console", "-log-level",  "4",
                             "-noupdatecheck", "-noelevate",   "-dontlisten", "-fulldump"};
        request.arguments.insert(request.arguments.end(), door.arguments.begin(), door.arguments.end());
        request.account = &account;
        std::vector<std::string> environment{"AMBREL_ROOT=" + root.string(),
                                             "HOME=/nonexistent",
                                             "PATH=" + helpers.string() + ":/usr/bin:/bin",
                                             "WAYLAND_DISPLAY=wayland-ambreltest",
                                             "XDG_RUNTIME_DIR=" + runtime.string(),
                                             "ASAN_OPTIONS=detect_leaks=0"};
        environment.insert(environment.end(), door.environment.begin(), door.environment.end());
        request.environment = environment;
        ChildOutputReader output;
        request.startup.stdOutput = output.writeEnd();
        request.startup.stdError = output.writeEnd();
        int pid = 0;
        if (!platform::launchProcess(request, &pid)) {
            ADD_FAILURE() << "not started";
            return "";
        }
        output.start();
        EXPECT_TRUE(output.waitFor("The message loop runs", 0, kPatience)) << output.output();
        const std::string groups = groupsOf(pid);
        kill(pid, SIGSEGV);
        int code = -1;
        if (!platform::waitForProcess(pid, kExitWaitMs, &code)) {
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
        }
        EXPECT_EQ(code, 128 + SIGSEGV) << output.output();
        output.finish();
        return groups;
    }

    // "<what>: <real group> <effective group>" for each piece of the user's code that ran since the
    // last call, which forgets them.
    std::vector<std::string> userCodeThatRan() {
        std::vector<std::string> ran;
        for (const fs::path& folder : {platforms, records}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(".so"))
                    continue;
                std::string groups = fileText(entry.path());
                ran.push_back(name.substr(0, name.rfind('-')) + ": " + groups.substr(0, groups.find('\n')));
                fs::remove(entry.path());
            }
        }
        std::sort(ran.begin(), ran.end());
        return ran;
    }

    const fs::path root{std::getenv("AMBREL_ROOT")};
    const fs::path setGroupId = root / "bin" / "ambrel";
    const fs::path plain = root / "bin" / "ambrel-plain";
    const fs::path own = root / "nobody";
    const fs::path platforms = own / "plugins" / "platforms";
    const fs::path helpers = own / "bin";
    const fs::path records = own / "records";
    const fs::path runtime = own / "runtime";
};

TEST_F(AmbrelSetGroupIdRoot, NoCodeOfTheUsersRunsWithTheProgramsGroup) {
    const std::string platform = "QT_QPA_PLATFORM=ambreltest;offscreen";
    const std::vector<Door> doors = {
        {"QT_PLUGIN_PATH", {platform, "QT_PLUGIN_PATH=" + (own / "plugins").string()}, {}},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", {platform, "QT_QPA_PLATFORM_PLUGIN_PATH=" + platforms.string()}, {}},
        {"-platformpluginpath", {platform}, {"-platformpluginpath", platforms.string()}},
    };
    const std::string user = std::to_string(kNobody) + " " + std::to_string(kNobody);
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        EXPECT_EQ(crashedRun(plain, door), user);
        EXPECT_EQ(userCodeThatRan(), (std::vector<std::string>{"gdb: " + user, "loaded: " + user}))
            << "the copy without the bit runs the user's code, as his own program";

        EXPECT_EQ(crashedRun(setGroupId, door),
                  std::to_string(kNobody) + " " + std::to_string(kProgramGroup));
        EXPECT_EQ(userCodeThatRan(), std::vector<std::string>{});
    }
}

TEST_F(AmbrelSetGroupIdRoot, ItStartsOnADesktopOfGtk) {
    if (const std::string reason = XvfbDisplay::unusableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::string plugins = programOutput({"qtpaths6", "--plugin-dir"});
    if (!fs::exists(plugins.substr(0, plugins.find('\n')) + "/platformthemes/libqgtk3.so"))
        GTEST_SKIP() << "Qt's GTK theme (qt6-gtk-platformtheme) is not installed here";
    XvfbDisplay x(root.string() + "/");
    ASSERT_TRUE(x.started()) << x.log();
    const Door desktop{"GNOME", {"DISPLAY=" + x.name(), "XDG_CURRENT_DESKTOP=GNOME"}, {}};
    EXPECT_EQ(crashedRun(setGroupId, desktop), std::to_string(kNobody) + " " + std::to_string(kProgramGroup));
    EXPECT_EQ(userCodeThatRan(), std::vector<std::string>{});
}

} // namespace setgroupidprogram
