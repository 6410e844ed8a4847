// test-label: peer
// The document the client sends, as outside XML readers see it: xmllint accepts it and python3's
// xml.etree reads the values back decoded; the log shows it with the server's token masked.
#include "app/favorites/Favorites.h"
#include "app/settings/AmbrelSettings.h"
#include "app/settings/PrivateDesktopHome.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/proxy/ProxyProgramOutput.h"
#include "session/stores/BookmarkHandler.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Generates the settings document and checks it from outside: one test writes it to a file for
// xmllint and this Python script, the other searches the text for the update server. The script
// prints the root, the names of the attributes in document order, the favorite's third attribute
// and the token, so that one comparison covers both structure and decoded values. The favorites
// list is shared beyond the test, which fills it before generating and empties it at the end.
constexpr const char* kReadBack = R"py(
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
container = root.find("attribute")
byName = {a.get("name"): a for a in container}
favorite = byName["mFavorites"].find("item")
names = [a.get("name") for a in container]
print(root.tag, root.get("name"))
print("|".join(names))
print(favorite.findall("attribute")[2].get("value"))
print(byName["mTrans"].get("value"))
)py";

TEST(SettingsDocumentCheckers, OutsideReadersTakeTheGeneratedDocument) {
    PrivateDesktopHome home;
    Bookmark favorite;
    // Holds the characters that XML must escape inside a quoted attribute, so a missed escape
    // either breaks the parse or changes the name read back.
    favorite.displayName = "R&D <lab> \"x\"";
    favorite.server = "ap.example";
    favorite.conf = "lab";
    getFavorites().replaceAll({favorite});
    AmbrelSettings settings;
    ASSERT_TRUE(settings.SetLocalTrans("secret-token"));

    // Recording starts after the token is stored, so the lines checked below come from generating
    // the document.
    RecordedLogLines log;
    std::string document;
    ASSERT_TRUE(settings.GenerateSettingsXml(document, SyncScope::Whole));
    // The logged length is that of the real document, not of the masked text that goes into the
    // log.
    EXPECT_TRUE(log.has(5, "Generate settings length:" + std::to_string(document.size())));
    EXPECT_TRUE(log.has(5, R"(name="mTrans" type="string" value="***")"));
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);

    const std::string path = home.home + "/settings.xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the checkers open it.
    std::ofstream(path) << document;
    std::string output;
    // With --noout, xmllint prints only its complaints, which the failure message then shows.
    EXPECT_TRUE(platform::runProgramForOutput({"xmllint", "--noout", path}, 20000, 4096, output)) << output;
    ASSERT_TRUE(platform::runProgramForOutput({"python3", "-c", kReadBack, path}, 20000, 65536, output));
    // The names are compared in order, so moving an attribute in the document fails here as much
    // as dropping one. The token comes back in full, since masking applies to the log alone.
    EXPECT_EQ(output,
              "ClientSettings test\n"
              "mUpdateServers|mDiagnostics|mEnableAutoUpdate|mTrans|mFavorites|mUpLoadClientSettingsTime|"
              "mDownLoadClientSettingsTime|mHistory|mLaunchAMStartup|mTrustedCommands|mRegisterProtocol\n"
              "R&D <lab> \"x\"\n"
              "secret-token\n");
    getFavorites().clear();
}

TEST(SettingsDocumentCheckers, TheUpdateServerGoesBeforeTheLoadedAccessPoints) {
    PrivateDesktopHome home;
    // Only the first neighbour is supplied, a callback that fills in the loaded access points; the
    // rest stay empty.
    AmbrelSettings settings{AmbrelSettings::Neighbours{[](std::list<std::string>& out) {
                                                           out = {"ap.example:4100", "updates.example"};
                                                       },
                                                       {},
                                                       nullptr,
                                                       "",
                                                       {},
                                                       {}}};
    std::string document;
    ASSERT_TRUE(settings.GenerateSettingsXml(document, SyncScope::Whole));
    // With no update server set, the first access point is used, port included. The closing quote
    // in the searched text rules out a second server in the same value.
    EXPECT_NE(document.find(R"(name="mUpdateServers" type="string" value="ap.example:4100" )"),
              std::string::npos);
    // Once set, the update server is used instead, although it stands second in the access point
    // list. Its port 443 does not appear in the document.
    ASSERT_TRUE(UpdateSettings::setAutoUpdateServer("updates.example", 443));
    ASSERT_TRUE(settings.GenerateSettingsXml(document, SyncScope::Whole));
    EXPECT_NE(document.find(R"(name="mUpdateServers" type="string" value="updates.example" )"),
              std::string::npos);
}

} // namespace
