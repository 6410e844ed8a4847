/*
 * Checks the answer to an uploaded settings document. The document comes back with its content
 * kept, except that the root gains a result and a timestamp, the upload time becomes the current
 * time, and history times go from seconds to milliseconds. Anything that cannot be read as such a
 * document gets a fixed error answer.
 */
#include "testap/config/ApSettingsAnswer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testap::settingsAnswer;

std::string answer(const std::string& upload, uint64_t nowMs = 1700000000123) {
    const std::vector<uint8_t> bytes = settingsAnswer(upload, nowMs);
    return std::string(bytes.begin(), bytes.end());
}

// Both arguments go in unescaped, so a caller must pass text that is already valid in an
// attribute, such as a&amp;b. The answers are compared as strings, so even the space before the
// closing bracket matters.
std::string item(const std::string& accessTime, const std::string& server) {
    return R"(<item type="container" value="amfavoriteitem" >)"
           R"(<attribute name="mAccessTime" type="time" value=")" +
           accessTime + R"(" /><attribute name="mServer" type="string" value=")" + server + R"(" /></item>)";
}

TEST(ApSettingsAnswer, SendsTheUploadBackAsTheStateToTakeOverWithHistoryTimesInMilliseconds) {
    const std::string upload = R"(<ClientSettings name="test" >)"
                               R"(<attribute name="mAMFavoriteSettings" type="container" value="x" >)"
                               R"(<attribute name="mFavorites" type="list" >)" +
                               item("0", "ap.example:8443") +
                               R"(</attribute>)"
                               R"(<attribute name="mUpLoadClientSettingsTime" type="time" value="old" />)"
                               R"(<attribute name="mHistory" type="list" >)" +
                               item("1700000000", "a&amp;b") + item("-5", "ap.example") +
                               item("x1", "ap.example") + R"(</attribute></attribute></ClientSettings>)";
    // In the history 1700000000 becomes 1700000000000, while -5 and x1, which are no plain counts
    // of seconds, come back as they were. The escaped a&amp;b must not be decoded or escaped
    // twice.
    EXPECT_EQ(answer(upload),
              R"(<ClientSettings name="test" errorCode="0" isNeedUpdate="true" timestamp="1700000000123" >)"
              R"(<attribute name="mAMFavoriteSettings" type="container" value="x" >)"
              R"(<attribute name="mFavorites" type="list" >)" +
                  item("0", "ap.example:8443") +
                  R"(</attribute>)"
                  R"(<attribute name="mUpLoadClientSettingsTime" type="time" value="1700000000123" />)"
                  R"(<attribute name="mHistory" type="list" >)" +
                  item("1700000000000", "a&amp;b") + item("-5", "ap.example") + item("x1", "ap.example") +
                  R"(</attribute></attribute></ClientSettings>)");
}

TEST(ApSettingsAnswer, AnUploadThatIsNoSettingsDocumentGetsAnError) {
    // Covers no text, text without markup, a different root element and a root tag that is cut
    // off.
    for (const char* upload : {"", "plain text", "<Other errorCode=\"0\" />", "<ClientSettings"}) {
        EXPECT_EQ(answer(upload), R"(<ClientSettings errorCode="1" isNeedUpdate="false" />)") << upload;
    }
}

} // namespace
