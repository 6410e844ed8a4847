/*
 * Checks the logger from the logging macros down to its sinks. A statement is filtered by level
 * and category mask, formatted into one line with timestamp, level name and optional source
 * position, and handed to the registered sinks in name order. The logger is a single process-wide
 * instance that owns its sinks, so the fixture releases it before and after each test and
 * registers a sink that collects lines in memory. A fake clock and a fixed time zone make whole
 * lines comparable. Other tests cover the command-line options, threads and logging during program
 * exit.
 */
#include "base/log/Logger.h"

#include "base/log/LogConsole.h"
#include "base/log/LogEventViewer.h"
#include "base/log/LogFile.h"
#include "base/log/LogModule.h"
#include "fixtures/fakes/FakeClock.h"
#include "platform/files/Paths.h"
#include "platform/services/EventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* stamp = "2023-11-14T22:13:20Z"; // FakeClock's default time in UTC

// One call to a sink: the complete line, with timestamp and line feed, and the level passed beside
// it.
struct Captured {
    std::string line;
    unsigned level;
};

// Records every line, tagged with its own name, and fails when two threads write at once.
class CaptureModule : public LogModule {
public:
    // The logger deletes the module, but the vector and the counter stay the caller's and must
    // outlive it.
    CaptureModule(std::vector<Captured>* lines, std::string tag = std::string(), int* destroyed = nullptr)
        : lines(lines), tag(std::move(tag)), destroyed(destroyed) {}
    ~CaptureModule() override {
        if (destroyed != nullptr)
            ++*destroyed;
    }
    void write(const std::string& line, unsigned level) override {
        // The exchange returns the old value, so true means another thread is still inside. The
        // vector has no lock of its own and relies on the logger letting in one writer at a time.
        EXPECT_FALSE(busy.exchange(true)) << "two threads in one sink";
        lines->push_back({tag + line, level});
        busy = false;
    }

private:
    std::vector<Captured>* lines;
    std::string tag;
    int* destroyed;
    // Atomic, so that the check for two threads is not itself a data race.
    std::atomic<bool> busy{false};
};

class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        // Timestamps use local time, so without a fixed zone the expected lines would depend on
        // the machine. The tzset call makes the C library read the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // Drops level, mask and sinks that an earlier test may have left in the shared instance.
        Logger::releaseInstance();
        logger = Logger::getInstance();
        logger->addModule("capture", new CaptureModule(&lines));
    }
    // Deletes the capture module while the vector it points to still exists.
    void TearDown() override { Logger::releaseInstance(); }

    // Built before SetUp runs, so the time is already fixed when the first line is logged.
    FakeClock clock;
    Logger* logger = nullptr;
    std::vector<Captured> lines;
};

// Category 0 stands for a statement that names no category, which has a macro of its own; this
// lets one table cover both kinds.
void emit(unsigned level, unsigned category) {
    if (category == 0)
        LOG_AT(level, "row");
    else
        LOG_CATEGORY(category, level, "row");
}

TEST_F(LoggerTest, LevelAndMaskDecideWhatIsWritten) {
    struct Row {
        unsigned level, mask, statementLevel, category;
        bool written;
    };
    // A line passes when its level is not above the logger's and the mask allows it. A category
    // needs at least one bit in common with the mask: 0x18 against 0x10 passes, 0x800 against
    // 0xf7ff does not. A statement without a category passes with mask 0x01, but mask 0 silences
    // it as well. Level 0 does not mean off: a level 0 statement is still written there. Nor is
    // the setting capped at 5, since 9 lets a level 6 statement through.
    const Row rows[] = {
        {3, 0xffff, 2, 0, true},      {3, 0xffff, 3, 0, true},    {3, 0xffff, 4, 0, false},
        {0, 0xffff, 1, 0, false},     {0, 0xffff, 0, 0, true},    {5, 0xffff, 0, 0, true},
        {0, 0, 0, 0, false},          {5, 0, 1, 0, false},        {5, 0, 1, 0x01, false},
        {5, 0x01, 1, 0x01, true},     {5, 0x01, 1, 0x02, false},  {5, 0x01, 5, 0, true},
        {5, 0x01, 3, 0x40, false},    {5, 0x10, 3, 0x18, true},   {2, 0x20, 3, 0x20, false},
        {9, 0xffff, 5, 0, true},      {9, 0xffff, 6, 0, true},    {5, 0xffff, 6, 0, false},
        {4, 0xf7ff, 4, 0x800, false}, {4, 0x800, 4, 0x800, true},
    };
    for (const Row& row : rows) {
        lines.clear();
        logger->setLevel(row.level);
        logger->setMask(row.mask);
        emit(row.statementLevel, row.category);
        EXPECT_EQ(lines.size(), row.written ? 1u : 0u)
            << "level " << row.level << " mask " << row.mask << " statement " << row.statementLevel
            << " category " << row.category;
    }
}

TEST_F(LoggerTest, NamedStatementsCarryTheirLevels) {
    logger->setLevel(5);
    LOG_ERROR("e %d", 1);
    LOG_WARNING("w");
    LOG_INFO("i");
    LOG_DEBUG("d");
    LOG_TRACE("t");
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {" ERROR: e 1\n", " WARNING: w\n", " INFO: i\n", " DEBUG: d\n", " TRACE: t\n"};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].line, stamp + std::string(expected[i]));
        // The five macros stand for levels 1 to 5 in this order.
        EXPECT_EQ(lines[i].level, i + 1);
    }
}

TEST_F(LoggerTest, ArgumentsAreNotEvaluatedWhenTheLineIsFiltered) {
    logger->setLevel(1);
    int evaluated = 0;
    // The macro tests the filter before it touches its arguments. Callers must therefore not put
    // needed side effects into a log statement.
    LOG_DEBUG("%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    LOG_ERROR("%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggerTest, LineBytes) {
    struct Row {
        unsigned level;
        const char* message;
        std::string expected;
    };
    // One line feed at the end of a message counts as the record's own ending and is not doubled;
    // those before it are escaped, so "two\n\n" gives a visible \n and then the real line feed.
    // Control characters and bytes that are not valid UTF-8 become escapes such as \x1B. A
    // backslash is doubled, which keeps an escape made by the logger distinct from the same
    // characters in the message. Levels without a name, here 0 and 7, leave the name empty but
    // keep the colon.
    const Row rows[] = {
        {2, "disk full", std::string(stamp) + " WARNING: disk full\n"},
        {3, "ends in a line feed\n", std::string(stamp) + " INFO: ends in a line feed\n"},
        // Text from outside never ends a record early nor starts the next: one record, one line.
        {3, "two\n\n", std::string(stamp) + " INFO: two\\n\n"},
        {3, "a\n2023-11-14T22:13:20Z ERROR: forged",
         std::string(stamp) + " INFO: a\\n2023-11-14T22:13:20Z ERROR: forged\n"},
        {3, "cr\r tab\t esc\x1b[2J del\x7f nul\x01",
         std::string(stamp) + " INFO: cr\\r tab\\t esc\\x1B[2J del\\x7F nul\\x01\n"},
        // A peer's own "\n" is no escaped line feed, and a terminal's C1 controls and bytes that are
        // no UTF-8 pass as escapes too; other UTF-8 text is kept.
        {3, "peer\\n back\\", std::string(stamp) + " INFO: peer\\\\n back\\\\\n"},
        {3,
         "nel\xc2\x85 csi\xc2\x9b"
         "31m nbsp\xc2\xa0 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
         std::string(stamp) +
             " INFO: nel\\xC2\\x85 csi\\xC2\\x9B31m nbsp\xc2\xa0 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\n"},
        {3, "lone\x9b cut\xe6\x97 overlong\xc0\xaf surrogate\xed\xa0\x80",
         std::string(stamp) + " INFO: lone\\x9B cut\\xE6\\x97 overlong\\xC0\\xAF surrogate\\xED\\xA0\\x80\n"},
        {3, "", std::string(stamp) + " INFO: "},
        {0, "crash dump written", std::string(stamp) + " : crash dump written\n"},
        {7, "odd level", std::string(stamp) + " : odd level\n"},
        {1, "100% %d", std::string(stamp) + " ERROR: 100% %d\n"}, // foreign text is never a format
    };
    // High enough for the row with level 7 to pass the filter.
    logger->setLevel(9);
    for (const Row& row : rows) {
        lines.clear();
        LOG_AT(row.level, "%s", row.message);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].line, row.expected);
    }
}

TEST_F(LoggerTest, TimestampIsLocalTimeWithAFixedZ) {
    EXPECT_EQ(Logger::getTimestamp(), stamp);
    setenv("TZ", "XYZ-2", 1); // two hours east of UTC
    tzset();
    // 22:13:20 plus two hours is 00:13:20 on the next day. The Z at the end is a fixed letter here
    // and does not promise UTC.
    EXPECT_EQ(Logger::getTimestamp(), "2023-11-15T00:13:20Z");
    // 946684799 is 1999-12-31T23:59:59 in UTC. The clock goes back to that moment and then two
    // hours further, because the zone set above adds them again.
    clock.advanceSeconds(-(1700000000 - 946684799) - 2 * 3600); // 1999-12-31T23:59:59 local
    EXPECT_EQ(Logger::getTimestamp(), "1999-12-31T23:59:59Z");
}

TEST_F(LoggerTest, LongMessageIsCutAt32767Characters) {
    logger->setLevel(3);
    const std::string longText(40000, 'x');
    LOG_INFO("%s", longText.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The limit counts the message alone; the timestamp, the level name and the closing line feed
    // come on top, so a cut line still ends properly.
    EXPECT_EQ(lines[0].line, std::string(stamp) + " INFO: " + std::string(32767, 'x') + "\n");
}

// A known function for the trace piece; returns the line of its statement.
struct TraceSite {
    static int emit(unsigned level) {
        LOG_AT(level, "msg %d", 7);
        // Gives the line of the log statement only while that statement stands directly above this
        // one.
        return __LINE__ - 1;
    }
};

TEST_F(LoggerTest, TracePieceFollowsTheFlags) {
    // The expected pieces are built from __FILE__, so this stops early if the build does not map
    // the path as the logger's output needs.
    ASSERT_EQ(std::string(__FILE__), "tests/base/log/LoggerTest.cpp"); // the build maps source paths
    logger->setLevel(5);
    const std::string file = __FILE__;
    std::string line;
    const std::string function = "TraceSite::emit";
    struct Row {
        unsigned flags;
        std::string piece;
    };
    // This call is made for its return value; the line it logs is thrown away by the first clear
    // in the loop.
    line = std::to_string(TraceSite::emit(5));
    // The flags are bits: 1 adds the file, 2 the line number, 4 the function. A colon follows the
    // file when anything comes after it, a comma stands between line number and function, and one
    // blank ends the piece. So 5 gives file:function and 6 gives line,function.
    const Row rows[] = {
        {0, ""},
        {1, file + " "},
        {2, line + " "},
        {3, file + ":" + line + " "},
        {4, function + " "},
        {5, file + ":" + function + " "},
        {6, line + "," + function + " "},
        {7, file + ":" + line + "," + function + " "},
    };
    for (const Row& row : rows) {
        lines.clear();
        logger->setTraceFlags(row.flags);
        TraceSite::emit(5);
        TraceSite::emit(4); // only TRACE lines carry the piece
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].line, std::string(stamp) + " TRACE: " + row.piece + "msg 7\n") << row.flags;
        EXPECT_EQ(lines[1].line, std::string(stamp) + " DEBUG: msg 7\n");
    }
}

TEST(LoggerFunctionName, ReducesSignaturesToQualifiedNames) {
    struct Row {
        const char* pretty;
        const char* expected;
    };
    // The return type, the parameters and trailing qualifiers go; class and namespace names stay.
    // Neither a blank nor a parenthesis inside angle brackets ends the name, as Pair<A, B> and
    // std::function<void(int)> show. Operators need care because their own symbols look like
    // delimiters: operator() keeps its parentheses and operator bool its blank, while
    // operatorCount is an ordinary name. A lambda is reported as the function around it.
    const Row rows[] = {
        {"void Foo::bar(int)", "Foo::bar"},
        {"virtual void zo::soft::Foo::bar() const", "zo::soft::Foo::bar"},
        {"static int Foo::baz(const char*)", "Foo::baz"},
        {"Foo::Foo()", "Foo::Foo"},
        {"virtual Foo::~Foo()", "Foo::~Foo"},
        {"int main(int, char**)", "main"},
        {"void {anonymous}::helper()", "helper"},
        {"std::map<int, std::string> Foo::get() const", "Foo::get"},
        {"const char* Foo::name()", "Foo::name"},
        {"std::string& Foo::ref()", "Foo::ref"},
        {"void Foo<T>::run() [with T = int]", "Foo<T>::run"},
        {"void Pair<A, B>::swap(Pair<A, B>&)", "Pair<A, B>::swap"},
        {"std::function<void(int)> Foo::make()", "Foo::make"},
        {"Foo::bar()::<lambda(int)>", "Foo::bar"},
        {"bool Foo::operator==(const Foo&) const", "Foo::operator=="},
        {"void Foo::operator()(int)", "Foo::operator()"},
        {"Foo::operator bool() const", "Foo::operator bool"},
        {"bool operator<(const A&, const A&)", "operator<"},
        {"int Foo::operatorCount()", "Foo::operatorCount"},
        {"Foo::bar", "Foo::bar"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Logger::shortFunctionName(row.pretty), row.expected) << row.pretty;
    EXPECT_EQ(Logger::shortFunctionName(nullptr), "");
}

TEST_F(LoggerTest, NoModuleMeansNoLine) {
    logger->addModule("capture", nullptr); // removes it
    EXPECT_EQ(logger->getModule("capture"), nullptr);
    logger->setLevel(5);
    LOG_ERROR("nobody listens");
    // Calls print without the macro's filter, so the case without sinks is covered on that path
    // too.
    logger->print(1, "f.cpp", 1, "f", "%s", "direct");
    EXPECT_TRUE(lines.empty());
}

TEST_F(LoggerTest, SinksReceiveLinesInNameOrder) {
    // Without this the fixture's own sink would add a fourth line.
    logger->addModule("capture", nullptr);
    logger->addModule("file", new CaptureModule(&lines, "file:"));
    logger->addModule("console", new CaptureModule(&lines, "console:"));
    logger->addModule("event", new CaptureModule(&lines, "event:"));
    logger->setLevel(1);
    LOG_ERROR("x");
    ASSERT_EQ(lines.size(), 3u);
    // Added as file, console, event but served as console, event, file: the order of registration
    // has no effect.
    EXPECT_EQ(lines[0].line.substr(0, 8), "console:");
    EXPECT_EQ(lines[1].line.substr(0, 6), "event:");
    EXPECT_EQ(lines[2].line.substr(0, 5), "file:");
}

TEST_F(LoggerTest, AddModuleOwnsWhatItIsGiven) {
    int firstGone = 0, secondGone = 0, unnamedGone = 0;
    auto* first = new CaptureModule(&lines, "", &firstGone);
    auto* second = new CaptureModule(&lines, "", &secondGone);
    logger->addModule("file", first);
    EXPECT_EQ(logger->getModule("file"), first);
    // From here on first points to a deleted object and may only be counted, not used.
    logger->addModule("file", second);
    EXPECT_EQ(firstGone, 1); // the replaced sink is deleted, not leaked
    EXPECT_EQ(logger->getModule("file"), second);
    // Replacing a sink deletes the old one, so the same pointer has to be recognised or the logger
    // would keep a deleted sink.
    logger->addModule("file", second); // the same sink again stays alive
    EXPECT_EQ(secondGone, 0);
    EXPECT_EQ(logger->getLastModuleName(), "file");

    // An empty name is refused, yet the module is still deleted: ownership passes with the call,
    // whether or not the sink is kept.
    logger->addModule("", new CaptureModule(&lines, "", &unnamedGone));
    EXPECT_EQ(unnamedGone, 1);
    EXPECT_EQ(logger->getLastModuleName(), "file");
    EXPECT_EQ(logger->getModule(""), nullptr);
    EXPECT_EQ(logger->getModule("nothing"), nullptr);

    Logger::releaseInstance();
    // Releasing the logger deletes the sinks it still holds, each once.
    EXPECT_EQ(secondGone, 1);
}

TEST_F(LoggerTest, ReleaseGivesAFreshUnconfiguredLogger) {
    logger->setLevel(4);
    logger->setMask(3);
    logger->setTraceFlags(7);
    logger->setFileSize(9);
    logger->setFileName("x.txt");
    // The fixture's logger pointer is stale after this, so the rest of the test uses the new
    // instance.
    Logger::releaseInstance();
    Logger* fresh = Logger::getInstance();
    EXPECT_EQ(fresh->getLevel(), 0u);
    EXPECT_EQ(fresh->getMask(), 0xffffu);
    EXPECT_EQ(fresh->getTraceFlags(), 0u);
    EXPECT_EQ(fresh->getFileSize(), 0u);
    EXPECT_EQ(fresh->getFileName(), "");
    EXPECT_EQ(fresh->getModule("capture"), nullptr);
    EXPECT_EQ(fresh->getLastModuleName(), "");
    // Level 0 passes the fresh logger's filter, so the line is lost only because no sink is
    // registered.
    LOG_AT(0, "to nobody");
    EXPECT_TRUE(lines.empty());
}

TEST_F(LoggerTest, ParseOptions) {
    struct Row {
        std::vector<const char*> arguments;
        unsigned level, mask, trace;
        uint32_t size;
        std::string fileName;
        bool console;
    };
    // Option names match whole and in any letter case, so -log-levelx is not an option. A value
    // that is missing, malformed or out of range leaves the setting as it was. The largest
    // accepted values shown are 7 for the trace flags, 20971520 (20 times 1048576) for the size
    // and 4294967295, a full 32 bits, for the mask; one more is refused in each case. A refused
    // value does not stop the parse: after "-log-level 9" the mask is still read.
    const Row rows[] = {
        {{"prog", "-log-level", "7"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-LOG-LEVEL", "4"}, 4, 0xffff, 0, 0, "", false},
        {{"-Log-Level", "5"}, 5, 0xffff, 0, 0, "", false}, // index 0 is looked at too
        {{"prog", "-log-level", "0"}, 0, 0xffff, 0, 0, "", false},
        // Only digits are a value, and a word starting with '-' is the next option.
        {{"prog", "-log-level", "word"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level", "3x"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level", ""}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level", "-1"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level", "-log-console"}, 2, 0xffff, 0, 0, "", true},
        {{"prog", "-log-mask", "99999999999999999999999"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-level", "9", "-log-mask", "3"}, 2, 3, 0, 0, "", false},
        {{"prog", "-log-mask", "0"}, 2, 0, 0, 0, "", false},
        {{"prog", "-log-mask", "4294967295"}, 2, 0xffffffff, 0, 0, "", false},
        {{"prog", "-log-mask", "4294967296"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-trace", "7"}, 2, 0xffff, 7, 0, "", false},
        {{"prog", "-log-trace", "8"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-size", "20971520"}, 2, 0xffff, 0, 20971520, "", false},
        {{"prog", "-log-size", "20971521"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-size", "3"}, 2, 0xffff, 0, 3, "", false},
        {{"prog", "-log-file", "C:\\logs\\x.txt"}, 2, 0xffff, 0, 0, "C:\\logs\\x.txt", false},
        {{"prog", "-log-file"}, 2, 0xffff, 0, 0, "", false},
        {{"prog", "-log-file", "-log-level", "3"}, 3, 0xffff, 0, 0, "", false},
        {{"prog", "-log-console", "-log-levelx", "3", "other"}, 2, 0xffff, 0, 0, "", true},
        {{"prog", "-LOG-CONSOLE", "-log-trace", "6", "-log-level", "5"}, 5, 0xffff, 6, 0, "", true},
    };
    for (const Row& row : rows) {
        Logger::releaseInstance();
        Logger* fresh = Logger::getInstance();
        // Differs from the fresh logger's 0, so a refused value, which leaves 2, can be told from
        // one that was read as 0.
        fresh->setLevel(2);
        // The array has no null pointer at its end, so the parser must stop by the count.
        fresh->parseOptions(static_cast<int>(row.arguments.size()), row.arguments.data());
        std::string shown;
        for (const char* argument : row.arguments)
            shown += std::string(argument) + " ";
        EXPECT_EQ(fresh->getLevel(), row.level) << shown;
        EXPECT_EQ(fresh->getMask(), row.mask) << shown;
        EXPECT_EQ(fresh->getTraceFlags(), row.trace) << shown;
        EXPECT_EQ(fresh->getFileSize(), row.size) << shown;
        EXPECT_EQ(fresh->getFileName(), row.fileName) << shown;
        EXPECT_EQ(fresh->getModule("console") != nullptr, row.console) << shown;
        EXPECT_EQ(fresh->getModule("file"), nullptr) << shown; // "-log-file" makes no sink
    }
    // A null array must be tolerated even with a count of 3; getting past this call is the whole
    // check.
    Logger::getInstance()->parseOptions(3, nullptr); // no arguments at all
}

// The command line's second pass tells of every argument no reader took: the logger says which
// were its own, one mark per argument.
TEST_F(LoggerTest, ParseOptionsSaysWhichArgumentsItTook) {
    const struct {
        std::vector<const char*> arguments;
        const char* taken;
    } rows[] = {
        {{"prog", "-log-console", "-LOG-EVENT", "other"}, "0110"},
        {{"prog", "-log-level", "4", "-log-mask", "7", "-log-trace", "1", "-log-size", "2"}, "011111111"},
        {{"prog", "-log-file", "/tmp/x.log", "-log-file"}, "0111"},
        {{"prog", "stray", "-log-level", "9"}, "0010"},             // out of range: not taken
        {{"prog", "-log-trace", "-log-size", "stray"}, "0110"},     // a word is no value
        {{"prog", "-log-level", "-noupdatecheck"}, "010"},          // nor is an option
        {{"prog", "-log-mask", "4294967296", "-log-size"}, "0101"}, // the last one has no value
        {{"-log-level", "3", "prog"}, "110"},
    };
    // An option's own word is marked even when its value is refused or absent: "-log-level 9"
    // gives 1 and then 0.
    for (const auto& row : rows) {
        Logger::releaseInstance();
        const std::vector<bool> taken =
            Logger::getInstance()->parseOptions(static_cast<int>(row.arguments.size()), row.arguments.data());
        std::string marks;
        for (const bool mark : taken)
            marks += mark ? '1' : '0';
        EXPECT_EQ(marks, row.taken) << testing::PrintToString(row.arguments);
    }
    EXPECT_TRUE(Logger::getInstance()->parseOptions(0, nullptr).empty());
}

TEST_F(LoggerTest, ConsoleSinkWritesToStandardError) {
    const std::string capturePath = platform::Paths::privateTempFolder() + "/stderr.txt";
    const int captureFd = ::open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(captureFd, 0);
    // The sink is watched at descriptor level, so the real standard error is kept here to be put
    // back. Returning from the test before that would leave later tests writing to the file.
    const int savedStderr = dup(STDERR_FILENO);
    dup2(captureFd, STDERR_FILENO);
    logger->enableConsole(true);
    LogModule* console = logger->getModule("console");
    // Results are held in variables and checked once standard error is back in place.
    const bool isConsole = dynamic_cast<LogConsole*>(console) != nullptr;
    logger->enableConsole(true); // present already: kept
    // The same pointer shows that a second enable does not replace the sink.
    const bool kept = logger->getModule("console") == console;
    logger->setLevel(1);
    LOG_ERROR("to the console");
    logger->enableConsole(false);
    const bool removed = logger->getModule("console") == nullptr;
    // Must be missing from the file, whose expected content ends with the earlier line.
    LOG_ERROR("after the console is gone");
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(captureFd);

    EXPECT_TRUE(isConsole);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(removed);
    std::ifstream in(capturePath);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), std::string(stamp) + " ERROR: to the console\n");
    EXPECT_EQ(write(STDERR_FILENO, "", 0), 0); // standard error is still open
}

TEST_F(LoggerTest, EventSinkIsAddedAndRemoved) {
    // Nothing exists at this path, so events cannot be delivered. The setting is process-wide and
    // is put back at the end of the test.
    platform::EventLog::setSocketPath(platform::Paths::privateTempFolder() + "/no-syslog");
    // Creating the sink may print a message when its event source cannot be registered; the
    // capture keeps that out of the test output.
    testing::internal::CaptureStdout();
    logger->enableEventLog(true);
    testing::internal::GetCapturedStdout();
    LogModule* event = logger->getModule("event");
    EXPECT_NE(dynamic_cast<LogEventViewer*>(event), nullptr);
    EXPECT_EQ(logger->getLastModuleName(), "event");
    logger->setLevel(5);
    LOG_ERROR("no system log listens: nothing breaks");
    // The other sink still gets its line although the event sink has nowhere to send it.
    EXPECT_EQ(lines.size(), 1u);
    logger->enableEventLog(false);
    EXPECT_EQ(logger->getModule("event"), nullptr);
    platform::EventLog::setSocketPath("/dev/log");
}

TEST_F(LoggerTest, ThreadsNeverInterleave) {
    logger->setLevel(5);
    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                LOG_INFO("thread %d line %d", t, i);
                // True for i = 0, 50, 100 and 150, so each thread sets the mask four times while
                // others are logging. The value is the default one, so no line is filtered out.
                if (i % 50 == 0)
                    Logger::getInstance()->setMask(0xffff); // configuration changes in between
            }
        });
    }
    // The vector may be read without a lock only after all the writers have ended.
    for (std::thread& worker : workers)
        worker.join();
    // Every line arrives whole, once.
    std::vector<std::string> expected, got;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i)
            expected.push_back(std::string(stamp) + " INFO: thread " + std::to_string(t) + " line " +
                               std::to_string(i) + "\n");
    }
    for (const Captured& captured : lines)
        got.push_back(captured.line);
    // The threads' order is arbitrary, so both lists are sorted. Equality then means that all 800
    // lines arrived, with none lost, doubled or mixed.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

// Writes one statement when destroyed, after main has returned.
struct LateLogger {
    // The macro fetches the logger by itself, so this works only if the logger and its sinks are
    // still usable at that late point.
    ~LateLogger() { LOG_ERROR("from a static destructor"); }
};

TEST_F(LoggerTest, StatementsWorkInStaticDestructors) {
    const std::string path = platform::Paths::privateTempFolder() + "/late.txt";
    // The block runs in a child process, where std::exit runs the static destructors without
    // ending the test program. Memory written there does not come back, so the result travels
    // through the file.
    EXPECT_EXIT(
        {
            static LateLogger late;
            Logger::getInstance()->setLevel(1);
            Logger::getInstance()->addModule("file", new LogFile(path, 1, true));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Read after the child has ended, so the file holds what was written up to its very last
    // destructor.
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string(stamp) + " ERROR: from a static destructor\n");
}

} // namespace
