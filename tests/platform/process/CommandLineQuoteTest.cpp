// test-label: unit
#include "platform/process/CommandLineQuote.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct QuoteCase {
    const char* argument;
    const char* quoted;
};

TEST(CommandLineQuote, EveryArgumentReadsBackAsOneWordUnchanged) {
    const QuoteCase cases[] = {
        {"/usr/local/sbin/quillon", R"("/usr/local/sbin/quillon")"},
        {"/opt/Ambrel Programs/quillon", R"("/opt/Ambrel Programs/quillon")"},
        {"", R"("")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(back\slash)", R"("back\slash")"},
        {R"(ends\)", R"("ends\\")"},
        {R"(ends\\)", R"("ends\\\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(\\"\\)", R"("\\\\\"\\\\")"},
    };
    for (const QuoteCase& item : cases) {
        SCOPED_TRACE(item.argument);
        const std::string quoted = platform::quoteCommandLineArgument(item.argument);
        EXPECT_EQ(quoted, item.quoted);
        // Splitting must undo the quoting exactly, even for the empty argument, which reads back
        // as one empty word and not as none.
        EXPECT_EQ(platform::splitCommandLine(quoted), std::vector<std::string>{item.argument});
        // Followed by more words, it still ends where it should.
        EXPECT_EQ(platform::splitCommandLine(quoted + " next").size(), 2u);
    }
}

} // namespace
