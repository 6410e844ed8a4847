// Text from outside as a terminal or a log line receives it: every byte that could move the cursor,
// start a command, reorder the line or is no UTF-8 is written out, the rest passes.
#include "platform/system/EscapedText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapedText, ControlsAndInvalidSequencesAreWrittenOut) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain text", "ap.example demo", "ap.example demo"},
        {"backslash, line feed, carriage return, tab", "a\\b\nc\rd\te", "a\\\\b\\nc\\rd\\te"},
        {"escape sequence and DEL", "\x1B]0;owned\x07 \x7F", "\\x1B]0;owned\\x07 \\x7F"},
        {"C1 controls",
         "\xC2\x85 \xC2\x9B"
         "2J",
         "\\xC2\\x85 \\xC2\\x9B2J"},
        {"Latin-1, CJK and a symbol beyond the plane", "\xC2\xA0\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80",
         "\xC2\xA0\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        // A name holding U+202E would show the rest of the line reversed.
        {"right-to-left override U+202E", "conf\xE2\x80\xAEtxt.exe", "conf\\xE2\\x80\\xAEtxt.exe"},
        {"embeddings and pop U+202A-U+202D", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
        {"isolates U+2066-U+2069", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
        {"marks U+200E, U+200F and U+061C", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},
        {"neighbours of the bidirectional controls pass", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        // "/" in three and four bytes: a reader that decoded it would see a character the
        // escaping never saw.
        {"overlong forms", "\xE0\x80\xAF \xF0\x80\x80\xAF \xC0\xAF",
         "\\xE0\\x80\\xAF \\xF0\\x80\\x80\\xAF \\xC0\\xAF"},
        {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF", "\\xED\\xA0\\x80 \\xED\\xBF\\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a sequence cut short", "\xE6\x97", "\\xE6\\x97"},
        {"a lone continuation byte", "\x9B", "\\x9B"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::escaped(row.text), row.shown) << row.what;
}

} // namespace
