/*
 * Checks the table that maps special characters to XML references, both the shared default table
 * and one built from a caller's entries. Encoding and decoding are tried as functions returning
 * strings and as functions filling a caller's buffer, with the expected result written out for
 * each input. Null, empty and incomplete input is covered beside the plain cases.
 */
#include "base/xml/XmlEntities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const XmlEntities& table() {
    return *XmlEntities::getDefault();
}

TEST(XmlEntities, DefaultTableInOrder) {
    const char characters[] = {'&', '"', '\'', '<', '>'};
    const char* const references[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(references[i]);
        // Looking up by character and by reference must lead to the same entry object, which the
        // pointer comparison below relies on.
        const XmlEntities::Entry* entry = table().findByChar(characters[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->reference, references[i]);
        EXPECT_EQ(entry->referenceLength, static_cast<int>(std::strlen(references[i])));
        EXPECT_EQ(table().findByReference(references[i]), entry);
    }
    EXPECT_EQ(table().findByChar('a'), nullptr);
    EXPECT_EQ(XmlEntities::getDefault(), &table());
}

TEST(XmlEntities, FindByReferenceNeedsTheWholeReference) {
    // Text after the semicolon does not matter, but the semicolon itself and the lower case do.
    // Numeric references such as &#60; are not in the table and are not found.
    const struct {
        const char* text;
        char found; // 0: none
    } cases[] = {
        {"&lt;rest", '<'}, {"&lt", 0}, {"&lt x", 0}, {"&LT;", 0}, {"&#60;", 0}, {"", 0}, {"&quot;", '"'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const XmlEntities::Entry* entry = table().findByReference(c.text);
        EXPECT_EQ(entry != nullptr ? entry->character : 0, c.found);
    }
    EXPECT_EQ(table().findByReference(nullptr), nullptr);
}

TEST(XmlEntities, CountSpecialChars) {
    // The seven are <, >, &, two double quotes and two apostrophes.
    EXPECT_EQ(table().countSpecialChars("a<b> & \"c\" 'd'"), 7);
    EXPECT_EQ(table().countSpecialChars("plain"), 0);
    EXPECT_EQ(table().countSpecialChars(nullptr), 0);
}

TEST(XmlEntities, DecodeAndEncodeStrings) {
    const struct {
        const char* plain;
        const char* encoded;
    } pairs[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;"},
        {"&amp;", "&amp;amp;"},
        {"Zürich & Genève", "Zürich &amp; Genève"},
    };
    // Each pair is checked in both directions. The fourth shows that encode() does not recognise
    // an existing reference: the & of "&amp;" is encoded again, and decoding once gives the
    // original back.
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.plain);
        EXPECT_EQ(table().encode(p.plain), p.encoded);
        EXPECT_EQ(table().decode(p.encoded), p.plain);
    }
    // One pass; incomplete and numeric references stay as written.
    EXPECT_EQ(table().decode("&amp;lt; &lt &#38; &"), "&lt; &lt &#38; &");
    EXPECT_EQ(table().decode(nullptr), "");
    EXPECT_EQ(table().encode(nullptr), "");
}

TEST(XmlEntities, BufferFormsStopAtTheBufferAndAlwaysTerminate) {
    // The size counts the terminating NUL. "a&lt;" has 5 characters and fits in 6; with 5 the
    // reference no longer fits as a whole, so only "a" is written.
    const struct {
        bool encode;
        const char* text;
        int size;
        const char* expected;
    } cases[] = {
        {false, "&lt;ab", 10, "<ab"}, {false, "&lt;ab", 3, "<a"}, {false, "&lt;ab", 1, ""},
        {true, "a<b", 10, "a&lt;b"},  {true, "a<b", 6, "a&lt;"},  {true, "a<b", 5, "a"}, // no half reference
        {true, "a<b", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encode ? "encode " : "decode ") + c.text + " into " +
                     std::to_string(c.size));
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        const int written =
            c.encode ? table().encode(c.text, buffer, c.size) : table().decode(c.text, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.expected)));
        // The sizes go up to 10 and the buffer has 16 bytes, so this index stays inside it.
        EXPECT_EQ(buffer[c.size], 'X'); // nothing written past the given length
    }
    // A size of 0 leaves no room even for the NUL, so the byte must stay as it was.
    char untouched = 'X';
    EXPECT_EQ(table().encode("a", &untouched, 0), 0);
    EXPECT_EQ(table().decode("a", &untouched, 0), 0);
    EXPECT_EQ(untouched, 'X');
}

TEST(XmlEntities, OwnTableIsCopiedAndSanitised) {
    XmlEntities::Entry entries[] = {
        {'~', "&tilde;", 7},
        {'#', "&hash;", 99}, // wrong length: taken from the text
        {'!', "", 0},        // empty reference: would match everywhere
        {'@', "", 0},
    };
    // Fills the whole array, so no NUL ends it, while the stated length is still 0. The entry is
    // kept with a bounded text, as the run of z below shows, whereas the empty one for '!' is
    // dropped.
    std::memset(entries[3].reference, 'z', sizeof entries[3].reference); // unterminated
    XmlEntities own(entries, 4);
    // Changes the caller's array after construction; the table must go on using "&tilde;" from its
    // own copy.
    std::strcpy(entries[0].reference, "&gone;");
    EXPECT_EQ(own.encode("~#!@"), "&tilde;&hash;!zzzzzzzzzz");
    EXPECT_EQ(own.decode("&tilde;&hash;!zzzzzzzzzz"), "~#!@");
    EXPECT_EQ(own.findByChar('!'), nullptr);
    EXPECT_EQ(own.findByReference("&hash;")->referenceLength, 6);
    EXPECT_EQ(own.decode("&amp;"), "&amp;");
    // A null array with a count of 3 must give an empty table and not be read.
    XmlEntities none(nullptr, 3);
    EXPECT_EQ(none.encode("<"), "<");
}

} // namespace
