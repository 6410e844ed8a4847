// test-label: unit
// The client's settings document, byte for byte.
#include "app/settings/sync/SettingsDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

// Compares the settings writer's whole output with literal documents, so element order, blanks and
// escaping all count as much as the values. The function below builds a filled state, and the
// first test feeds it to the static write() call. The second test passes a default state, which
// shows what remains of each element when it has nothing to carry. Neither test needs a set-up,
// since the state handed in is their sole input.
SettingsState fixedState() {
    SettingsState state;
    state.general.launchAtStartup = true;
    state.general.registerProtocol = false;
    // Two servers go in, but the expected mUpdateServers carries the first alone, with its port:
    // updates.example:8443.
    state.general.updateServers = {"updates.example:8443", "ap.example"};
    state.general.enableAutoUpdate = true;
    // The list keeps this order. The inner quotes would end the value attribute early, so the
    // expected text has them as quot entities.
    state.trustedCommands = {"backup.exe /all", "say \"hi\""};
    // Map key 0 comes out as the entry named Ambrel and key 2 as Purgex; key 1 is not set and gets
    // no entry. The value joins the second and third members with a plus sign, here
    // 3+%TEMP%\debug.txt, with %TEMP% left unexpanded. The remaining members do not show in the
    // document.
    state.diagnostics[0] = DiagnosticLogSettings{0, 3, "%TEMP%\\debug.txt", 0xFFFFFFFF, "", false};
    state.diagnostics[2] = DiagnosticLogSettings{2, 5, "%TEMP%\\purgexdebug.txt", 0xFFFFFFFF, "", false};
    Bookmark favorite;
    // Holds the three characters that need entities here: the ampersand and both angle brackets.
    favorite.displayName = "R&D <lab>";
    favorite.server = "ap.example";
    // Not 443, so the port stays in the written server text: ap.example:4100.
    favorite.port = 4100;
    favorite.conf = "lab";
    favorite.autostart = true;
    // Set to a real time, yet a favorite is expected with mAccessTime 0; the time is written for
    // history items.
    favorite.accesstime = 1700000000;
    state.favorites = {favorite};
    Bookmark recent = favorite;
    recent.displayName = "Office";
    recent.autostart = false;
    recent.port = 443;                 // written as the host alone
    // Of 0x180000001 the low half is 0x80000001, which is 2147483649 unsigned; less 4294967296
    // that gives the expected -2147483647.
    recent.accesstime = 0x1'8000'0001; // the low 32 bits as a signed number
    state.history = {recent};
    state.trans = "token";
    state.upLoadTime = "1700000001";
    state.downLoadTime = "1700000002";
    return state;
}

TEST(SettingsDocumentWriter, WritesTheFixedStateExactly) {
    // The adjacent literals join into one string without line breaks. Where the expected text has
    // a blank before a closing bracket, that blank is part of the comparison too.
    EXPECT_EQ(
        SettingsDocumentWriter::write(fixedState()),
        R"xml(<ClientSettings name="test" >)xml"
        R"xml(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings" >)xml"
        R"xml(<attribute name="mUpdateServers" type="string" value="updates.example:8443" />)xml"
        R"xml(<attribute name="mDiagnostics" type="map" >)xml"
        R"xml(<entry key="Ambrel" keytype="string" type="string" value="3+%TEMP%\debug.txt" />)xml"
        R"xml(<entry key="Purgex" keytype="string" type="string" value="5+%TEMP%\purgexdebug.txt" />)xml"
        R"xml(</attribute>)xml"
        R"xml(<attribute name="mEnableAutoUpdate" type="boolean" value="true" />)xml"
        R"xml(<attribute name="mTrans" type="string" value="token" />)xml"
        R"xml(<attribute name="mFavorites" type="list" >)xml"
        R"xml(<item type="container" value="amfavoriteitem" >)xml"
        R"xml(<attribute name="mAccessTime" type="time" value="0" />)xml"
        R"xml(<attribute name="mAutoStart" type="boolean" value="true" />)xml"
        R"xml(<attribute name="mDisplayName" type="string" value="R&amp;D &lt;lab&gt;" />)xml"
        R"xml(<attribute name="mServer" type="string" value="ap.example:4100" />)xml"
        R"xml(<attribute name="mLinkedResourceKey" type="string" value="lab" />)xml"
        R"xml(</item>)xml"
        R"xml(</attribute>)xml"
        R"xml(<attribute name="mUpLoadClientSettingsTime" type="time" value="1700000001" />)xml"
        R"xml(<attribute name="mDownLoadClientSettingsTime" type="time" value="1700000002" />)xml"
        R"xml(<attribute name="mHistory" type="list" >)xml"
        R"xml(<item type="container" value="amfavoriteitem" >)xml"
        R"xml(<attribute name="mAccessTime" type="time" value="-2147483647" />)xml"
        R"xml(<attribute name="mAutoStart" type="boolean" value="false" />)xml"
        R"xml(<attribute name="mDisplayName" type="string" value="Office" />)xml"
        R"xml(<attribute name="mServer" type="string" value="ap.example" />)xml"
        R"xml(<attribute name="mLinkedResourceKey" type="string" value="lab" />)xml"
        R"xml(</item>)xml"
        R"xml(</attribute>)xml"
        R"xml(<attribute name="mLaunchAMStartup" type="boolean" value="true" />)xml"
        R"xml(<attribute name="mTrustedCommands" type="list" >)xml"
        R"xml(<item type="string" value="backup.exe /all" />)xml"
        R"xml(<item type="string" value="say &quot;hi&quot;" />)xml"
        R"xml(</attribute>)xml"
        R"xml(<attribute name="mRegisterProtocol" type="boolean" value="false" />)xml"
        R"xml(</attribute>)xml"
        R"xml(</ClientSettings>)xml");
}

TEST(SettingsDocumentWriter, AnEmptyStateHasEmptyListsAndNoUpdateServerValue) {
    // Empty strings lose their value attribute altogether, and empty lists and the empty map close
    // in their own tag. The booleans still write false, so a reader can tell false from not given.
    EXPECT_EQ(SettingsDocumentWriter::write(SettingsState{}),
              R"xml(<ClientSettings name="test" >)xml"
              R"xml(<attribute name="mAMFavoriteSettings" type="container" value="amfavoritesettings" >)xml"
              R"xml(<attribute name="mUpdateServers" type="string" />)xml"
              R"xml(<attribute name="mDiagnostics" type="map" />)xml"
              R"xml(<attribute name="mEnableAutoUpdate" type="boolean" value="false" />)xml"
              R"xml(<attribute name="mTrans" type="string" />)xml"
              R"xml(<attribute name="mFavorites" type="list" />)xml"
              R"xml(<attribute name="mUpLoadClientSettingsTime" type="time" />)xml"
              R"xml(<attribute name="mDownLoadClientSettingsTime" type="time" />)xml"
              R"xml(<attribute name="mHistory" type="list" />)xml"
              R"xml(<attribute name="mLaunchAMStartup" type="boolean" value="false" />)xml"
              R"xml(<attribute name="mTrustedCommands" type="list" />)xml"
              R"xml(<attribute name="mRegisterProtocol" type="boolean" value="false" />)xml"
              R"xml(</attribute>)xml"
              R"xml(</ClientSettings>)xml");
}

} // namespace
