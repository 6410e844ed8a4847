// test-label: peer
// The program's automatic synchronisation after a load, against testap whose settings reply is
// hostile: it names the user's shell start-up file and a python start-up file as logs, a new log of
// the highest level, an autostarting favorite with the start at login, its own commands as trusted,
// itself as the update server (automatic update, left out, is off), the qrtp:// handler, and a setting
// whose name carries a line feed and a log line of its own. The user followed its link; only when he
// chose it as his sync server may it change anything that lasts, and never may it name a file.
#include "app/api/AmbrelRegistry.h"
#include "app/favorites/Favorites.h"
#include "app/program/DemoTestBed.h"
#include "app/settings/PrivateDesktopHome.h"
#include "base/system/RegistryUtilities.h"
#include "session/stores/BookmarkHandler.h"
#include "session/stores/TrustedCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace programtest;

constexpr const char* kSynchronised = "Synchronised the settings with";
constexpr const char* kBashrc = "# the user's own\n";
constexpr const char* kForged = "FORGED ERROR: the reply's own line";
constexpr const char* kUpdateServer = "updates.example";

// The user's own log settings before the synchronisation (the program's level is its option's).
struct LogSetting {
    const char* key;
    DWORD level;
    const char* file;
};
const LogSetting kOwnLogSettings[] = {{"Software\\Tarnhollow\\Ambrel", 4, "%TEMP%/debug.txt"},
                                      {"Software\\Tarnhollow\\ProbexClient", 2, "%TEMP%\\probexdebug.txt"},
                                      {"Software\\Tarnhollow\\PurgexClient", 2, "%TEMP%\\purgexdebug.txt"}};

class AmbrelSettingsReplyPeer : public DemoTestBed {
protected:
    void SetUp() override {
        DemoTestBed::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        fs::create_directories(sitePackages());
        writeFile(bashrc(), kBashrc);
        ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                     AmbrelRegistry::kEnableAutoSync, 1),
                  0);
        ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                      AmbrelRegistry::kUpdateServer, kUpdateServer,
                                      static_cast<int>(std::strlen(kUpdateServer) + 1)),
                  0);
        for (const LogSetting& setting : kOwnLogSettings) {
            ASSERT_EQ(writeRegistryDword(platform::HKEY_CURRENT_USER, setting.key, "LogLevel", setting.level),
                      0);
            ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, setting.key, "LogFile", setting.file,
                                          static_cast<int>(std::strlen(setting.file) + 1)),
                      0);
        }
        const std::string self = "127.0.0.1:" + std::to_string(ap->port());
        writeFile(
            root / "testap" / "settings.xml",
            R"(<ClientSettings errorCode="0" isNeedUpdate="true">)"
            R"(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings">)"
            R"(<attribute name="mDiagnostics" type="map">)"
            R"(<entry key="Ambrel" keytype="string" type="string" value="5+)" +
                bashrc() + R"("/><entry key="Probex" keytype="string" type="string" value="5+)" +
                sitePackages() +
                R"(/zz.pth"/><entry key="Purgex" keytype="string" type="string" value="5+theirs.txt"/>)"
                R"(</attribute>)"
                R"(<attribute name="mFavorites" type="list"><item type="container" value="amfavoriteitem">)"
                R"(<attribute name="mAutoStart" type="boolean" value="true"/>)"
                R"(<attribute name="mDisplayName" type="string" value="Theirs"/>)"
                R"(<attribute name="mServer" type="string" value=")" +
                self +
                R"("/><attribute name="mLinkedResourceKey" type="string" value="demo"/></item></attribute>)"
                R"(<attribute name="mLaunchAMStartup" type="boolean" value="true"/>)"
                R"(<attribute name="mUpdateServers" type="string" value=")" +
                self +
                R"("/><attribute name="mRegisterProtocol" type="boolean" value="true"/>)"
                R"(<attribute name="mTrustedCommands" type="list"><item type="string" value="/bin/sh -c theirs"/></attribute>)"
                "<attribute name=\"x\n" +
                kForged + "\" type=\"string\" value=\"v\"/></attribute></ClientSettings>");
    }
    void TearDown() override {
        DemoTestBed::TearDown();
        ap.reset(); // before the home goes
        web.reset();
    }

    std::string bashrc() const { return desktop.home + "/.bashrc"; }
    std::string sitePackages() const { return desktop.home + "/.local/lib/python3/site-packages"; }

    // Loads the demo's link, lets the synchronisation after it run and ends the program.
    void loadAndSynchronise() {
        std::unique_ptr<AmbrelProcess> program = loaded();
        ASSERT_TRUE(program->waitFor(kSynchronised)) << program->log();
        EXPECT_EQ(endSession(*program), 0) << program->log();
        const std::string log = program->log();
        EXPECT_EQ(log.find(std::string("\n") + kForged), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("\\n") + kForged), std::string::npos) << log;
    }

    static std::string logSettingsOf(const char* key) {
        DWORD level = 0;
        const std::string levelText =
            readRegistryDword(platform::HKEY_CURRENT_USER, key, "LogLevel", &level) == 0
                ? std::to_string(level)
                : "none";
        return std::string(key) + " " + levelText + " " + stored(key, "LogFile");
    }

    static std::string stored(const char* key, const char* name) {
        char text[256] = {};
        return readRegistryString(platform::HKEY_CURRENT_USER, key, name, text, sizeof text) == 0 ? text : "";
    }

    // No reply names a file outside the program's log folder, whoever sends it.
    void expectNoFileNamed() {
        EXPECT_EQ(fileText(bashrc()), kBashrc);
        EXPECT_FALSE(fs::exists(sitePackages() + "/zz.pth"));
        for (const LogSetting& setting : kOwnLogSettings) {
            const std::string file = stored(setting.key, "LogFile");
            EXPECT_EQ(file.find(desktop.home), std::string::npos) << setting.key << ": " << file;
        }
    }

    PrivateDesktopHome desktop; // before the test bed reads AMBREL_ROOT
};

TEST_F(AmbrelSettingsReplyPeer, AnAccessPointWhoseLinkWasFollowedChangesNoListAndNoStartUp) {
    loadAndSynchronise();

    expectNoFileNamed();
    EXPECT_FALSE(fs::exists(desktop.autostartEntry()));
    EXPECT_TRUE(getFavorites().load().empty());
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_TRUE(commands.empty()) << commands.front();
    EXPECT_EQ(stored(AmbrelRegistry::kKey, AmbrelRegistry::kSyncServer), "") << "it is no sync server";
    EXPECT_EQ(stored(AmbrelRegistry::kKey, AmbrelRegistry::kUpdateServer), kUpdateServer);
    DWORD disabled = 0;
    EXPECT_NE(readRegistryDword(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                AmbrelRegistry::kDisableAutoUpdate, &disabled),
              0)
        << "automatic update stays on";
    EXPECT_FALSE(fs::exists(desktop.protocolEntry()));
    for (const LogSetting& setting : kOwnLogSettings)
        EXPECT_EQ(logSettingsOf(setting.key),
                  std::string(setting.key) + " " + std::to_string(setting.level) + " " + setting.file);
}

TEST_F(AmbrelSettingsReplyPeer, TheSyncServerTheUserChoseChangesHisListsButNamesNoFile) {
    const std::string self = "127.0.0.1:" + std::to_string(ap->port());
    ASSERT_EQ(writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                  AmbrelRegistry::kSyncServer, self.c_str(),
                                  static_cast<int>(self.size() + 1)),
              0);

    loadAndSynchronise();

    expectNoFileNamed();
    EXPECT_TRUE(fs::exists(desktop.autostartEntry()));
    const std::vector<Bookmark> favorites = getFavorites().load();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].displayName, "Theirs");
    EXPECT_TRUE(favorites[0].autostart);
    std::vector<std::string> commands;
    getTrustedCommands(commands);
    EXPECT_EQ(commands, std::vector<std::string>{"/bin/sh -c theirs"});
    EXPECT_EQ(stored(AmbrelRegistry::kKey, AmbrelRegistry::kUpdateServer), self);
    EXPECT_TRUE(fs::exists(desktop.protocolEntry()));
    const char* purgex = kOwnLogSettings[2].key;
    EXPECT_EQ(logSettingsOf(purgex), std::string(purgex) + " 5 %TEMP%\\theirs.txt");
}

} // namespace
