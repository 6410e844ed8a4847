// test-label: peer
// Received or edited general settings applied to the desktop: the start-at-login entry, the
// qrtp:// handler (checked with desktop-file-validate and xdg-mime), automatic update and trusted
// commands, each in a private HOME.
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"
#include "app/settings/desktop/ProtocolHandler.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/proxy/ProxyProgramOutput.h"
#include "session/stores/TrustedCommands.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// Applies general settings and trusted commands through UpdatePrefences and checks what the
// desktop then holds: entry files, the default handler xdg-mime reports, the stored update server
// and the log. Tests call apply() on the fixture's settings, or build their own AmbrelSettings
// when the program path matters, then read the result back from disk, from the xdg tools or
// through GetGeneralSettings. The space in this program path is what makes the quotes in the Exec
// lines necessary.
constexpr const char* kProgram = "/opt/Tarnhollow Ambrel/ambrel";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// desktop-file-validate can print warnings and still exit with 0, so the captured output has to be
// empty too.
bool validEntry(const std::string& path) {
    std::string output;
    return platform::runProgramForOutput({"desktop-file-validate", path}, 20000, 65536, output) &&
           output.empty();
}

// The outcome of the run is not looked at; callers compare the text alone. With a handler set it
// ends in xdg-mime's line feed, without one it is empty.
std::string queriedDefault() {
    std::string output;
    platform::runProgramForOutput({"xdg-mime", "query", "default", "x-scheme-handler/qrtp"}, 20000, 4096,
                                  output);
    return output;
}

// lstat looks at a link itself, not at its target. 0 stands for a path that cannot be read, so a
// caller rules it out before comparing numbers.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class AmbrelSettingsPrefences : public testing::Test {
protected:
    // The default empty command list is applied like any other: after apply(general) the trusted
    // commands are empty, as the last test shows.
    bool apply(GeneralSettings general, std::list<std::string> commands = {}) {
        return settings.UpdatePrefences(general, commands, {});
    }

    // Declared before settings, so it is built first and destroyed last; the settings object lives
    // wholly inside this home.
    PrivateDesktopHome home;
    AmbrelSettings settings{AmbrelSettings::Neighbours{{}, {}, nullptr, kProgram, {}, {}}};
};

TEST_F(AmbrelSettingsPrefences, LaunchAtStartupRecreatesTheEntryAndOffRemovesIt) {
    GeneralSettings general;
    general.launchAtStartup = true;
    ASSERT_TRUE(apply(general));
    const std::string entry = home.autostartEntry();
    const ino_t first = inodeOf(entry);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(validEntry(entry));
    // The line feeds on both sides make this match a whole line: the login entry passes no
    // argument, unlike the handler's entry with its %u.
    EXPECT_NE(fileText(entry).find("\nExec=\"/opt/Tarnhollow Ambrel/ambrel\"\n"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(entry.c_str(), &status), 0);
    // The mask also covers the setuid, setgid and sticky bits, so equality with 0644 shows them
    // clear.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_TRUE(settings.GetGeneralSettings().launchAtStartup);

    // A second name keeps the old file's inode in use, so a new entry cannot get its number back.
    const std::string old = home.home + "/old-entry";
    std::filesystem::create_hard_link(entry, old);
    ASSERT_TRUE(apply(general));
    EXPECT_NE(inodeOf(entry), first) << "the entry is made anew";
    EXPECT_EQ(inodeOf(old), first);

    general.launchAtStartup = false;
    ASSERT_TRUE(apply(general));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(settings.GetGeneralSettings().launchAtStartup);
}

TEST_F(AmbrelSettingsPrefences, APlantedLinkIsReplacedNotFollowed) {
    std::filesystem::create_directories(home.home + "/.config/autostart");
    const std::string victim = home.home + "/victim";
    // The unnamed stream closes at the end of the statement, so the text is on disk before apply()
    // runs.
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, home.autostartEntry());
    GeneralSettings general;
    general.launchAtStartup = true;
    ASSERT_TRUE(apply(general));
    EXPECT_EQ(fileText(victim), "keep");
    // A missing file is no symlink either; the validation that follows shows that a real entry
    // took the link's place.
    EXPECT_FALSE(std::filesystem::is_symlink(home.autostartEntry()));
    EXPECT_TRUE(validEntry(home.autostartEntry()));
}

TEST_F(AmbrelSettingsPrefences, TheProtocolHandlerIsTheDefaultUntilRemoved) {
    GeneralSettings general;
    general.registerProtocol = true;
    ASSERT_TRUE(apply(general));
    EXPECT_TRUE(validEntry(home.protocolEntry()));
    // %u is the field code for a single URL. It stands outside the quotes, since field codes are
    // not allowed inside a quoted argument.
    EXPECT_NE(fileText(home.protocolEntry()).find("\nExec=\"/opt/Tarnhollow Ambrel/ambrel\" %u\n"),
              std::string::npos);
    EXPECT_EQ(queriedDefault(), "ambrel-qrtp.desktop\n");
    EXPECT_TRUE(settings.GetGeneralSettings().registerProtocol);

    // Another handler of the user for another scheme stays.
    std::ofstream(home.mimeApps(), std::ios::app) << "x-scheme-handler/other=other.desktop\n";
    general.registerProtocol = false;
    ASSERT_TRUE(apply(general));
    EXPECT_FALSE(std::filesystem::exists(home.protocolEntry()));
    EXPECT_EQ(queriedDefault(), "");
    // The handler's line must be gone from the list as well as its entry file, while the line
    // added above survives the rewriting.
    EXPECT_EQ(fileText(home.mimeApps()).find("qrtp"), std::string::npos);
    EXPECT_NE(fileText(home.mimeApps()).find("x-scheme-handler/other=other.desktop"), std::string::npos);
    EXPECT_FALSE(settings.GetGeneralSettings().registerProtocol);
}

TEST_F(AmbrelSettingsPrefences, XdgOpenHandsTheLinkOverAsOneArgument) {
    const std::string program = home.home + "/bin/ambrel";
    std::filesystem::create_directories(home.home + "/bin");
    // The script writes its argument count and then each argument on a line of its own. A link
    // split at its space would give "2" and two lines instead of "1" and one.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << home.home << "/arguments\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The fixture's settings name kProgram; this object names the script, so that the registered
    // entry starts something that records its arguments.
    AmbrelSettings installed{AmbrelSettings::Neighbours{{}, {}, nullptr, program, {}, {}}};
    GeneralSettings general;
    general.registerProtocol = true;
    ASSERT_TRUE(installed.UpdatePrefences(general, {}, {}));
    EXPECT_TRUE(validEntry(home.protocolEntry()));

    // Without a desktop xdg-open reads the entry itself; it only asks that a display be named.
    ScopedVariable display("DISPLAY", ":0");
    std::string output;
    ASSERT_TRUE(
        platform::runProgramForOutput({"xdg-open", "qrtp://127.0.0.1:4100/demo conf"}, 20000, 4096, output));
    // Read as soon as xdg-open returns, so this relies on the handler having finished by then.
    EXPECT_EQ(fileText(home.home + "/arguments"), "1\nqrtp://127.0.0.1:4100/demo conf\n");
}

TEST_F(AmbrelSettingsPrefences, RemovingWhatIsNotRegisteredLogsNothing) {
    RecordedLogLines log;
    ASSERT_TRUE(apply(GeneralSettings{}));
    EXPECT_EQ(log.all().find("protocol handler"), std::string::npos) << log.all();
    EXPECT_FALSE(std::filesystem::exists(home.home + "/.config/autostart"))
        << "nothing made to remove nothing";
}

TEST_F(AmbrelSettingsPrefences, AFailedDefaultTakesTheEntryAway) {
    const std::string tools = home.home + "/bin";
    std::filesystem::create_directories(tools);
    std::ofstream(tools + "/xdg-mime") << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(tools + "/xdg-mime", std::filesystem::perms::owner_all);
    // With this folder as the whole PATH, a lookup of xdg-mime finds the stub that exits with 3.
    // The stub itself still runs because it names /bin/sh by its full path.
    ScopedVariable path("PATH", tools.c_str());
    GeneralSettings general;
    general.registerProtocol = true;
    RecordedLogLines log;
    // A handler that cannot be registered does not fail the call: it returns true, and the failure
    // shows only in the log and in the missing entry.
    ASSERT_TRUE(apply(general));
    EXPECT_FALSE(std::filesystem::exists(home.protocolEntry()));
    EXPECT_TRUE(log.has(2, "Could not register protocol handler"));
}

TEST_F(AmbrelSettingsPrefences, UpdateServerStaysWithoutOneAndAutomaticUpdateFollows) {
    GeneralSettings general;
    general.updateServers = {"updates.example:8443", "ignored.example"};
    general.enableAutoUpdate = false;
    ASSERT_TRUE(apply(general, {"backup.exe /all", "mount x:"}));
    // The first server of the list is the one stored, with its port.
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example:8443");
    EXPECT_FALSE(UpdateSettings::IsAutoUpdateEnabled());
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_EQ(commands, (std::vector<std::string>{"backup.exe /all", "mount x:"}));

    // An empty server list leaves the stored server alone, whereas the empty command list in the
    // same call clears the trusted commands.
    general.updateServers.clear();
    general.enableAutoUpdate = true;
    ASSERT_TRUE(apply(general));
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), "updates.example:8443");
    EXPECT_TRUE(UpdateSettings::IsAutoUpdateEnabled());
    getTrustedCommands(commands);
    EXPECT_TRUE(commands.empty());
}

} // namespace
