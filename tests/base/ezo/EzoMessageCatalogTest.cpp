/*
 * Checks the catalogue that maps numeric codes to a text, a user text and a help text: how entries
 * get in, which of two entries wins, and how a text is joined with its details. A string-backed
 * input stands in for the document source and cuts the text into chunks, so that lines break
 * across reads. Apart from the hash and thread tests, each test builds its own catalogue, fills it
 * by insert, insertIfAbsent or load, and reads it back. Two parameterised tables hold the
 * expansion and the loading examples. The thread test works on the process-wide catalogue, so its
 * entries outlive it.
 */
#include "base/ezo/EzoMessageCatalog.h"
#include "base/ezo/Ezo.h"
#include "base/xml/InputInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hands a document out in chunks of at most `chunk` bytes; -1 after it when failAtEnd is set.
class StringInput : public InputInterface {
public:
    // The chunk must be positive: zero would look like the end of the input, and a negative value
    // would turn into a huge size.
    StringInput(std::string text, int chunk = 4096, bool failAtEnd = false)
        : text(std::move(text)), chunk(chunk), failAtEnd(failAtEnd) {}
    // Gives the number of bytes copied, 0 at the end or -1 for a failing source. The buffer gets
    // no terminating zero.
    int read(char* buffer, int length) override {
        if (pos == text.size())
            return failAtEnd ? -1 : 0;
        // The smallest of what is left, what the caller has room for and the chunk. The 11 bytes
        // of "1 one\n2 two" with chunk 3 come as 3, 3, 3 and 2.
        const size_t n =
            std::min({text.size() - pos, static_cast<size_t>(length), static_cast<size_t>(chunk)});
        std::memcpy(buffer, text.data() + pos, n);
        pos += n;
        return static_cast<int>(n);
    }

private:
    std::string text;
    size_t pos = 0;
    int chunk;
    bool failAtEnd;
};

// A catalogue apart from the process-wide one, so fixed codes of one test cannot refuse inserts in
// another.
std::unique_ptr<EzoMessageCatalog> freshCatalog() {
    return std::make_unique<EzoMessageCatalog>();
}

SlimStringMapper detailsOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    SlimStringMapper m;
    for (const auto& [k, v] : pairs)
        m.add(k, v);
    return m;
}

// Loads the document with replace under keepFixed; the detail "code" of the Ezo 1030101 that must
// follow.
std::string refusedCodeOf(EzoMessageCatalog& catalog, const std::string& document) {
    StringInput input(document);
    try {
        // The second argument is keepFixed, the third replace. Both are needed here: replace makes
        // the load try to overwrite, and keepFixed makes the catalogue refuse that for fixed
        // entries.
        catalog.load(input, true, true);
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 1030101u);
        EXPECT_EQ(e.getDetails().getCount(), 1);
        return e.getDetails().find("code");
    }
    // FAIL would not compile here, as it returns without a value and this function gives back a
    // string.
    ADD_FAILURE() << "no error for refused inserts";
    return "";
}

void expectTexts(const EzoMessageCatalog& catalog,
                 const std::vector<std::pair<uint32_t, std::string>>& texts) {
    for (const auto& [code, text] : texts)
        EXPECT_EQ(catalog.getText(code), text) << code;
}

// Each byte of the code is looked up on its own, and the byte order is reversed: the lowest byte
// of the code ends up as the highest byte of the hash. Code 1 therefore changes the front of
// 0x29292929, and code 1 << 24 its end.
TEST(EzoMessageCatalog, HashExamples) {
    EXPECT_EQ(EzoMessageCatalog::hashCode(0), 0x29292929u);
    EXPECT_EQ(EzoMessageCatalog::bucketOf(0), 313u);
    EXPECT_EQ(EzoMessageCatalog::hashCode(1), 0x2E292929u);
    EXPECT_EQ(EzoMessageCatalog::bucketOf(1), 7719u);
    // Every byte goes through the table: only the most significant byte of code 1 << 24 changes.
    EXPECT_EQ(EzoMessageCatalog::hashCode(1u << 24), 0x2929292Eu);
}

TEST(EzoMessageCatalog, CodesSharingABucketAreBothKept) {
    auto c = freshCatalog();
    // Guards the premise: if the hash or the number of buckets changed, these two codes might no
    // longer collide and the test would prove nothing.
    ASSERT_EQ(EzoMessageCatalog::bucketOf(8800458), EzoMessageCatalog::bucketOf(8800515));
    EXPECT_TRUE(c->insert(8800458, "first", "first user", "", false, false));
    EXPECT_TRUE(c->insert(8800515, "second", "second user", "h", false, false));
    EXPECT_EQ(c->getText(8800458), "first");
    EXPECT_EQ(c->getText(8800515), "second");
    EXPECT_EQ(c->getUserMessage(8800515), "second user");
    EXPECT_EQ(c->getHelp(8800515), "h");
    EXPECT_FALSE(c->contains(8800516));
    EXPECT_EQ(c->getText(8800516), "");
}

// The two flags of insert are keepFixed and replaceable, in this order. The first governs this
// call against the entry already there; the second is stored and governs later calls.
TEST(EzoMessageCatalog, InsertKeepsFixedEntriesOnlyWhenAsked) {
    auto c = freshCatalog();
    ASSERT_TRUE(c->insert(1, "fixed", "fixed", "", false, false));
    EXPECT_FALSE(c->insert(1, "new", "new", "", true, false));
    EXPECT_EQ(c->getText(1), "fixed");
    // Without keepFixed even a fixed entry is overwritten, and the new one is marked replaceable,
    // which lets the next insert under keepFixed succeed.
    EXPECT_TRUE(c->insert(1, "new", "new user", "help", false, true));
    EzoMessageEntry entry;
    ASSERT_TRUE(c->copyEntry(1, entry));
    EXPECT_EQ(entry.text, "new");
    EXPECT_EQ(entry.userText, "new user");
    EXPECT_EQ(entry.help, "help");
    EXPECT_TRUE(entry.replaceable);
    EXPECT_EQ(entry.next, nullptr);
    // A replaceable entry gives way even under keepFixed, and takes the new flag.
    EXPECT_TRUE(c->insert(1, "newer", "newer", "", true, false));
    // The entry "newer" was stored as fixed, so the same kind of call that just succeeded is
    // refused now.
    EXPECT_FALSE(c->insert(1, "newest", "newest", "", true, false));
    EXPECT_EQ(c->getText(1), "newer");
    // insertIfAbsent gives way to whatever is present.
    EXPECT_FALSE(c->insertIfAbsent(1, "other", "other", "", true));
    EXPECT_TRUE(c->insertIfAbsent(2, "two", "two", "", true));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ExpandCase {
    const char* name;
    std::string text;
    std::vector<std::pair<const char*, const char*>> details;
    std::string expected;
};

class EzoExpandParameters : public testing::TestWithParam<ExpandCase> {};

TEST_P(EzoExpandParameters, Expands) {
    const ExpandCase& c = GetParam();
    auto catalog = freshCatalog();
    // Present in each case, so that [$5030001] has a text to fetch, while 77 stays unknown.
    ASSERT_TRUE(catalog->insert(5030001, "Invalid protocol specified in host-param", "u", "", false, false));
    SlimStringMapper details;
    for (const auto& [k, v] : c.details)
        details.add(k, v);
    EXPECT_EQ(catalog->expandParameters(c.text, details), c.expected);
}

// A placeholder takes the first detail of its name and uses it up: in "[$k][$k]" the second stays
// as it is. Details not used follow in byte order, so B comes before a. A positive number names a
// code whose text is put in, or nothing if the code is missing; 0 and -1 are plain names. A name
// runs to the next closing bracket, so "[$ y [$k]" is one unknown name and k is left over. Without
// a closing bracket only the two opening characters are dropped.
INSTANTIATE_TEST_SUITE_P(
    Examples, EzoExpandParameters,
    testing::Values(
        ExpandCase{"UnusedDetailAppended",
                   "Cannot reach [$host] via [$proxy]",
                   {{"host", "a"}, {"other", "b"}},
                   "Cannot reach a via [$proxy]\r\nDetails, other=b"},
        ExpandCase{"CodePlaceholder",
                   "See: [$5030001].",
                   {{"k", "v"}},
                   "See: Invalid protocol specified in host-param.\r\nDetails, k=v"},
        ExpandCase{"CodePlaceholderOfMissingCode", "[$77]x", {}, "x"},
        ExpandCase{"KeyInOtherCase", "[$Host]", {{"host", "a"}}, "[$Host]\r\nDetails, host=a"},
        ExpandCase{"FirstOfRepeatedKeysWins", "[$k]", {{"k", "1"}, {"k", "2"}}, "1"},
        ExpandCase{"LeftoversInByteOrder",
                   "t",
                   {{"z", "1"}, {"a", "2"}, {"B", "3"}},
                   "t\r\nDetails, B=3\r\nDetails, a=2\r\nDetails, z=1"},
        ExpandCase{"OpeningAtTheVeryEnd", "abc [$", {}, "abc "}, ExpandCase{"OnlyOpening", "[$", {}, ""},
        ExpandCase{"UnclosedDropped", "x [$ y", {}, "x  y"},
        ExpandCase{"NameRunsToTheNextClosing", "x [$ y [$k]", {{"k", "v"}}, "x [$ y [$k]\r\nDetails, k=v"},
        ExpandCase{"PlaceholderUsedTwice", "[$k][$k]", {{"k", "v"}}, "v[$k]"},
        ExpandCase{"ZeroAndNegativeAreNames", "[$0][$-1]", {{"0", "zero"}, {"-1", "minus"}}, "zerominus"},
        ExpandCase{"EmptyName", "[$]", {{"", "empty"}}, "empty"},
        ExpandCase{"NoPlaceholders", "plain ] text [", {}, "plain ] text ["}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

// The placeholder uses up k, so only x is appended. Code 43 has no entry: its text is empty, the
// blank after the code stays, and both details are left over.
TEST(EzoMessageCatalog, FormatsCodeBlankAndText) {
    auto c = freshCatalog();
    ASSERT_TRUE(c->insert(42, "Tech [$k]", "User [$k]", "", false, false));
    const SlimStringMapper details = detailsOf({{"k", "v"}, {"x", "y"}});
    EXPECT_EQ(c->formatText(42, details), "42 Tech v\r\nDetails, x=y");
    EXPECT_EQ(c->formatUserMessage(42, details), "42 User v\r\nDetails, x=y");
    EXPECT_EQ(c->formatText(43, details), "43 \r\nDetails, k=v\r\nDetails, x=y");
}

// A terminal line: the program's own separator stays itself, while every text that may come from
// an Access Point (its catalogue document, the details) is escaped, a character beyond Latin-1
// included.
TEST(EzoMessageCatalog, AUserLineEscapesTheTextsAndSeparatesTheDetails) {
    auto c = freshCatalog();
    // The literal is split after the mark because a hex escape takes all hex digits that follow,
    // and the digits of 44 would be read into it.
    StringInput input("\xEF\xBB\xBF"
                      "44 Tech\xC2\xA7No such configuration \"[$name]\"\n");
    c->load(input, false, false);
    const SlimStringMapper details =
        detailsOf({{"name", "conf\xE2\x80\xAEtxt"}, {"host", "ap\r\nforged"}, {"k\x1B", "v"}});
    // The user text after the section sign is used, and the name detail is consumed by it. The
    // line breaks that formatUserMessage puts before each detail become "; ", while the CR and LF
    // inside the host value are written out as visible escapes, so a value cannot start a line of
    // its own. The control character in a key is escaped too.
    EXPECT_EQ(c->formatUserLine(44, details),
              "44 No such configuration \"conf\\xE2\\x80\\xAEtxt\"; Details, host=ap\\r\\nforged; "
              "Details, k\\x1B=v");
    EXPECT_EQ(c->formatUserLine(45, detailsOf({{"x", "y"}})), "45 ; Details, x=y");
}

// One document line per case; the catalogue holds code 30 ("Old", fixed) and 31 ("Repl",
// replaceable) beforehand.
struct LoadCase {
    const char* name;
    std::string document;
    // Passed to load as replace; keepFixed stays false in this table.
    bool replace;
    // The code field is signed, so codes from 2147483648 on are written as negative numbers: -1
    // stands for 4294967295 and -6 for 4294967290.
    std::vector<EzoMessageEntry> present; // code, text, userText, help
    std::vector<uint32_t> absent;
};

class EzoCatalogueLoad : public testing::TestWithParam<std::tuple<LoadCase, int>> {};

// Each case runs with chunks of 1, 5 and 4095 bytes. The result must not depend on where a read
// ends, be it inside the mark, a number or a line.
TEST_P(EzoCatalogueLoad, Loads) {
    const auto& [c, chunk] = GetParam();
    auto catalog = freshCatalog();
    ASSERT_TRUE(catalog->insert(30, "Old", "Old", "", false, false));
    ASSERT_TRUE(catalog->insert(31, "Repl", "Repl", "", false, true));
    StringInput input(c.document, chunk);
    catalog->load(input, false, c.replace);
    for (const EzoMessageEntry& want : c.present) {
        EzoMessageEntry got;
        // The cast turns the signed code back into the unsigned one, so -1 asks for 4294967295.
        ASSERT_TRUE(catalog->copyEntry(static_cast<uint32_t>(want.code), got)) << want.code;
        EXPECT_EQ(got.text, want.text) << want.code;
        EXPECT_EQ(got.userText, want.userText) << want.code;
        EXPECT_EQ(got.help, want.help) << want.code;
    }
    for (uint32_t code : c.absent)
        EXPECT_FALSE(catalog->contains(code)) << code;
}

// The replaceable flag and the link are only filled in to complete the entry; the loading test
// does not compare them.
EzoMessageEntry entry(int32_t code, std::string text, std::string userText, std::string help = "") {
    return EzoMessageEntry{code, std::move(text), std::move(userText), std::move(help), false, nullptr};
}

// A line is a code or a range, then text, user text and help. After the UTF-8 mark the section
// sign is C2 A7 and a lone A7 is ordinary text; without the mark the single byte A7 separates. A
// section sign takes precedence over "&&", which separates only when replace is off. A last line
// without a line feed is dropped. Ranges include both ends and may reach 4294967295, where a
// 32-bit counter would wrap to 0. Where lines overlap, the first keeps a code, or the last takes
// it with replace.
INSTANTIATE_TEST_SUITE_P(
    Table, EzoCatalogueLoad,
    testing::Combine(
        testing::Values(
            LoadCase{"Range",
                     "7-9 Text \xA7User # Help\n",
                     false,
                     {entry(7, "Text", "User", "Help"), entry(8, "Text", "User", "Help"),
                      entry(9, "Text", "User", "Help")},
                     {6, 10}},
            LoadCase{"Utf8MarkKeepsUtf8",
                     "\xEF\xBB\xBF"
                     "10 Caf\xC3\xA9 \xE2\x82\xAC#h\xC3\xA9lp\n11 T\xC2\xA7U\n12 r\xE2\x80\xAEl \xA7 x\n",
                     false,
                     {entry(10, "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9lp"),
                      entry(11, "T", "U"), entry(12, "r\xE2\x80\xAEl \xA7 x", "r\xE2\x80\xAEl \xA7 x")},
                     {}},
            LoadCase{
                "NoMarkKeepsBytes", "12 Caf\xC3\xA9\n", false, {entry(12, "Caf\xC3\xA9", "Caf\xC3\xA9")}, {}},
            LoadCase{"AmpersandsSplitWithoutReplace",
                     "13 Tech && User text\n",
                     false,
                     {entry(13, "Tech", "User text")},
                     {}},
            LoadCase{"AmpersandsKeptWithReplace",
                     "13 Tech && User text\n",
                     true,
                     {entry(13, "Tech && User text", "Tech && User text")},
                     {}},
            LoadCase{
                "SectionSignBeforeAmpersands", "14 a && b \xA7 c\n", false, {entry(14, "a && b", "c")}, {}},
            LoadCase{"WithoutHashOnlyLineEndRemoved",
                     "15\t Message  \r\n",
                     false,
                     {entry(15, "Message  ", "Message  ")},
                     {}},
            LoadCase{"CommentsAndBlankLinesIgnored",
                     "# 16 comment\n\n x 17 no\n-18 no\n",
                     false,
                     {},
                     {16, 17, 18}},
            LoadCase{"LastLineWithoutLineFeedIgnored", "19 A\n20 B", false, {entry(19, "A", "A")}, {20}},
            LoadCase{"RangeBackwardsAddsNothing", "23-21 X\n", false, {}, {21, 22, 23}},
            LoadCase{"ExistingKeptWithoutReplace",
                     "30-31 New\n",
                     false,
                     {entry(30, "Old", "Old"), entry(31, "Repl", "Repl")},
                     {}},
            LoadCase{"ExistingReplacedWithReplace",
                     "30-31 New\n",
                     true,
                     {entry(30, "New", "New"), entry(31, "New", "New")},
                     {}},
            LoadCase{"WideRangeKeptWhole",
                     "1000-100000000 Wide\n40 after\n",
                     false,
                     {entry(1000, "Wide", "Wide"), entry(5000, "Wide", "Wide"),
                      entry(100000000, "Wide", "Wide"), entry(40, "after", "after")},
                     {999, 100000001}},
            LoadCase{"EveryCode",
                     "0-4294967295 All\n",
                     false,
                     {entry(0, "All", "All"), entry(29, "All", "All"), entry(30, "Old", "Old"),
                      entry(31, "Repl", "Repl"), entry(-1, "All", "All")},
                     {}},
            LoadCase{"OverlappingRangesFirstWins",
                     "10-20 A\n15-35 B\n5-12 C\n",
                     false,
                     {entry(5, "C", "C"), entry(9, "C", "C"), entry(10, "A", "A"), entry(20, "A", "A"),
                      entry(21, "B", "B"), entry(29, "B", "B"), entry(30, "Old", "Old"),
                      entry(31, "Repl", "Repl"), entry(35, "B", "B")},
                     {4, 36}},
            LoadCase{"OverlappingRangesLastWinsWithReplace",
                     "10-20 A\n15-35 B\n5-12 C\n",
                     true,
                     {entry(5, "C", "C"), entry(12, "C", "C"), entry(13, "A", "A"), entry(14, "A", "A"),
                      entry(15, "B", "B"), entry(30, "B", "B"), entry(31, "B", "B"), entry(35, "B", "B")},
                     {4, 36}},
            LoadCase{"CodeOfARangeIsNotAddedAgain", "40-45 R\n42 S\n", false, {entry(42, "R", "R")}, {}},
            LoadCase{"CodeOfARangeReplaced",
                     "40-45 R\n42 S\n",
                     true,
                     {entry(41, "R", "R"), entry(42, "S", "S"), entry(43, "R", "R")},
                     {}},
            LoadCase{"RangeReachingTheLastCode",
                     "4294967290-4294967295 Top\n",
                     false,
                     {entry(-6, "Top", "Top"), entry(-1, "Top", "Top")},
                     {4294967289u}}),
        testing::Values(1, 5, 4095)),
    [](const testing::TestParamInfo<std::tuple<LoadCase, int>>& info) {
        // Gives names such as Range_chunk5, so a failure shows the case and the chunk size.
        return std::string(std::get<0>(info.param).name) + "_chunk" + std::to_string(std::get<1>(info.param));
    });

// The first character that cannot belong to the number starts the text, with no blank needed: "50x
// Text" is code 50 with "x Text". The same holds after the end of a range.
TEST(EzoMessageCatalog, LoadKeepsCodeDigitsOnlyUpToTheFirstOtherCharacter) {
    auto c = freshCatalog();
    StringInput input("50x Text\n51-52x Other\n");
    c->load(input, false, false);
    EXPECT_EQ(c->getText(50), "x Text");
    EXPECT_EQ(c->getText(52), "x Other");
}

TEST(EzoMessageCatalog, LineOfMaximumLengthLoadsOneLongerFails) {
    // The limit counts the code and the blank but not the line feed: two characters and
    // maxLineLength - 2 letters fill it exactly.
    const std::string longest = "1 " + std::string(EzoMessageCatalog::maxLineLength - 2, 'a');
    {
        auto c = freshCatalog();
        StringInput input("5 before\n" + longest + "\n6 after\n", 700);
        c->load(input, false, false);
        EXPECT_EQ(c->getText(1).size(), static_cast<size_t>(EzoMessageCatalog::maxLineLength - 2));
        EXPECT_EQ(c->getText(6), "after");
    }
    auto c = freshCatalog();
    // The added letter makes the line one character too long.
    StringInput input("5 before\n" + longest + "a\n6 after\n", 700);
    try {
        c->load(input, false, false);
        FAIL() << "no error for an over-long line";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 1030100u);
    }
    // A load is not undone on an error: lines before the bad one have taken effect, and those
    // after it are not loaded.
    EXPECT_EQ(c->getText(5), "before"); // entries before it stay
    EXPECT_FALSE(c->contains(1));
    EXPECT_FALSE(c->contains(6));
}

TEST(EzoMessageCatalog, RefusedInsertsReportTheFirstAfterReadingEveryLine) {
    auto c = freshCatalog();
    ASSERT_TRUE(c->insert(40, "fixed 40", "fixed 40", "", false, false));
    ASSERT_TRUE(c->insert(41, "fixed 41", "fixed 41", "", false, false));
    ASSERT_TRUE(c->insert(44, "replaceable", "replaceable", "", false, true));
    // 39 and 42 are new, and 44 gives way because it is replaceable. 40 and 41 are refused, 41
    // even twice, but the load goes on to the last line and then reports only the first refusal.
    EXPECT_EQ(refusedCodeOf(*c, "39 a\n40-41 b\n41 c\n42 d\n44 e\n"), "40");
    expectTexts(*c, {{39, "a"}, {40, "fixed 40"}, {41, "fixed 41"}, {42, "d"}, {44, "e"}});
}

// The Access Point serves the document: a line's cost must not grow with the width of its range.
TEST(EzoMessageCatalog, ManyWideLinesLoadWholeAndLookUpRight) {
    std::string document;
    for (int line = 0; line < 20; ++line) {
        const uint32_t first = 1000u * static_cast<uint32_t>(line);
        document += std::to_string(first) + "-" + std::to_string(first + 4000000000u) + " " +
                    std::string(400, static_cast<char>('a' + line)) + "\n";
    }
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        auto c = freshCatalog();
        StringInput input(document, 700);
        c->load(input, false, replace);
        // Without replace the first line holding a code keeps it; with replace the last one takes it.
        EXPECT_EQ(c->getText(0), std::string(400, 'a'));
        // 19500 lies in all twenty ranges, so the first or the last line supplies its text.
        EXPECT_EQ(c->getText(19500), std::string(400, replace ? 't' : 'a'));
        EXPECT_EQ(c->getText(4000005000u), std::string(400, replace ? 't' : 'f'));
        EXPECT_EQ(c->getText(4000019000u), std::string(400, 't'));
        EXPECT_FALSE(c->contains(4000019001u));
    }
}

// A code that is known only through a range must behave like a single fixed entry, although no
// insert named it.
TEST(EzoMessageCatalog, RangeCodesAreFixedEntries) {
    auto c = freshCatalog();
    StringInput input("50-60 a\n");
    c->load(input, false, false);
    EXPECT_FALSE(c->insert(55, "kept?", "kept?", "", true, false));
    EXPECT_FALSE(c->insertIfAbsent(56, "absent?", "absent?", "", true));
    EXPECT_EQ(c->getText(55), "a");
    // An entry of its own takes precedence over the range for this one code; its neighbour 54
    // keeps the range's text.
    EXPECT_TRUE(c->insert(55, "own", "own user", "", false, false));
    EXPECT_EQ(c->getUserMessage(55), "own user");
    EXPECT_EQ(c->getText(54), "a");
    EzoMessageEntry copy;
    ASSERT_TRUE(c->copyEntry(57, copy));
    // The copy carries the code that was asked for, not the 50 at which the range starts.
    EXPECT_EQ(copy.code, 57);
    EXPECT_EQ(copy.text, "a");

    // The error names the first code of the refused line, 45, although that code was free and does
    // get "b"; only 50 to 52 are held back. Likewise 58 to 60 keep "a" while 61 to 70 get "c".
    EXPECT_EQ(refusedCodeOf(*c, "45-52 b\n58-70 c\n71-72 d\n"), "45");
    expectTexts(*c, {{45, "b"}, {50, "a"}, {60, "a"}, {61, "c"}, {72, "d"}});
}

// Error texts of the Access Point add replaceable entries: only so many, and only so many bytes.
TEST(EzoMessageCatalog, TextsFromTheWireAreBounded) {
    auto c = freshCatalog();
    // Fills the limit on the number of entries with texts of one byte, so that the count is what
    // stops the next one.
    for (int i = 0; i < EzoMessageCatalog::maxWireEntries; ++i)
        ASSERT_TRUE(c->insertIfAbsent(static_cast<uint32_t>(1000 + i), "t", "t", "", true)) << i;
    // Code 999 is free, so the false can only come from the limit.
    EXPECT_FALSE(c->insertIfAbsent(999, "one more", "one more", "", true));
    EXPECT_FALSE(c->contains(999));
    EXPECT_TRUE(c->insertIfAbsent(998, "own", "own", "", false)); // not from the wire

    auto bytes = freshCatalog();
    // The division rounds down. Three such thirds leave its remainder, which must be at least one
    // byte for the entry "s" to fit.
    const std::string third(EzoMessageCatalog::maxWireTextBytes / 3, 'x');
    EXPECT_TRUE(bytes->insertIfAbsent(1, third, "", "", true));
    // Text and user text both count: this entry takes two thirds, which with the one before makes
    // three.
    EXPECT_TRUE(bytes->insertIfAbsent(2, third, third, "", true));
    // Refused whole, and it uses up nothing, as the next insert still finds room.
    EXPECT_FALSE(bytes->insertIfAbsent(3, third, third, "", true));
    EXPECT_TRUE(bytes->insertIfAbsent(4, "s", "", "", true)); // the last byte left
    EXPECT_FALSE(bytes->contains(3));
}

// The reads give "1 o", "ne\n", "2 t" and "wo", then -1. The error is not thrown on: load returns,
// and the second line is dropped because its line feed did not arrive.
TEST(EzoMessageCatalog, ReadErrorEndsTheLoadKeepingWhatWasRead) {
    auto c = freshCatalog();
    StringInput input("1 one\n2 two", 3, true);
    c->load(input, false, false);
    EXPECT_EQ(c->getText(1), "one");
    EXPECT_FALSE(c->contains(2));
}

// With chunks of one byte the mark arrives in pieces, and the input may end inside it. Such
// documents hold no line and must load without an error.
TEST(EzoMessageCatalog, ShortDocumentsWithPartOfTheMark) {
    for (const std::string& text :
         {std::string(""), std::string("\xEF"), std::string("\xEF\xBB"), std::string("\xEF\xBB\xBF")}) {
        auto c = freshCatalog();
        StringInput input(text, 1);
        EXPECT_NO_THROW(c->load(input, false, false));
    }
    auto c = freshCatalog();
    StringInput input("\xEF\n3 x\n", 1); // a first byte of the mark alone is just a line
    c->load(input, false, false);
    EXPECT_EQ(c->getText(3), "x");
}

// Engine threads add entries (Ezo::parse) while others format and the start-up loads: run under
// ThreadSanitizer this shows the catalogue's lock covers every path.
TEST(EzoMessageCatalog, ConcurrentInsertAndFormat) {
    // Ezo::parse and Ezo's formatting take no catalogue argument, so this test has to use the
    // shared one. Its codes start at 8900000, away from those of the other tests here.
    EzoMessageCatalog& c = EzoMessageCatalog::instance();
    ASSERT_TRUE(c.insert(8900000, "shared [$k]", "shared user", "", false, false));
    constexpr int writers = 4;
    constexpr int perWriter = 300;
    std::atomic<bool> go{false};
    std::atomic<int> badTexts{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Each thread waits at this gate, so that early threads do not finish before the later
            // ones exist.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < perWriter; ++i) {
                // Each writer has its own block of 300 codes: writer 0 starts at 8900001, and
                // writer 3 ends at 8901200. No two writers add the same code, which makes the
                // final check exact.
                const uint32_t code = 8900001 + static_cast<uint32_t>(w * perWriter + i);
                const std::string text = std::to_string(code) + " Message " + std::to_string(code) + " k=v";
                Ezo e;
                e.parse(text.data(), static_cast<int>(text.size()));
                // The shared entry is overwritten on each turn, alternating between two texts,
                // while the readers format it.
                c.insert(8900000, i % 2 ? "shared [$k]" : "other [$k]", "shared user", "", false, false);
                // The offset of 100000 keeps the loaded codes, 9000001 to 9001200, apart from the
                // parsed ones.
                StringInput doc(std::to_string(code + 100000) + " Doc\n");
                c.load(doc, false, false);
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < writers * perWriter; ++i) {
                const std::string t = Ezo(8900000, "k", "v").toString();
                // Either text is right, depending on timing. An empty or mixed one would mean that
                // a reader saw an entry halfway through its replacement.
                if (t != "8900000 shared v" && t != "8900000 other v")
                    ++badTexts;
                // The code may not have been added yet, so the result is not checked; the call
                // only adds lookups that run against the inserts.
                Ezo(8900001 + static_cast<uint32_t>(i), "k", "v").getUserMessage(false);
            }
        });
    }
    go = true;
    // After the joins no thread touches the catalogue, so the checks below see its final state.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(badTexts.load(), 0);
    for (uint32_t code = 8900001; code < 8900001 + writers * perWriter; ++code) {
        // The parsed text keeps "Message" and the number, without the leading code and the
        // trailing k=v. Each code must be there: a missing one would be an insert lost between
        // threads.
        ASSERT_EQ(c.getText(code), "Message " + std::to_string(code)) << code;
        ASSERT_EQ(c.getText(code + 100000), "Doc") << code;
    }
}

} // namespace
