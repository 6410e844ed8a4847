/*
 * Checks the record that carries parse options in and the first error out, above all when several
 * threads write to it. One test races direct calls of recordError() on fresh records; the other
 * lets failing parses share the default record that load() uses when it is given none. In both,
 * each thread's error has its own position, so the position, code and text left in the record can
 * be traced to a single thread.
 */
#include "base/xml/XmlParseInfo.h"
#include "base/xml/XmlEntities.h"
#include "base/xml/XmlNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(XmlParseInfo, Defaults) {
    const XmlParseInfo info;
    EXPECT_FALSE(info.trimValue);
    EXPECT_TRUE(info.decodeEntities);
    EXPECT_EQ(info.entities, XmlEntities::getDefault());
    EXPECT_EQ(info.escapeChar, '\0');
    EXPECT_FALSE(info.forceParse);
    EXPECT_EQ(info.xml, nullptr);
    EXPECT_FALSE(info.errorOccurred);
    EXPECT_EQ(info.errorPosition, nullptr);
    EXPECT_EQ(info.errorCode, 0);
    EXPECT_EQ(info.errorText, "");
    // Two calls must give the same object, since parses without a record of their own share it.
    EXPECT_EQ(XmlParseInfo::getDefault(), XmlParseInfo::getDefault());
}

TEST(XmlParseInfo, OnlyTheFirstConcurrentRecordIsKept) {
    constexpr int threadCount = 8;
    constexpr int rounds = 300;
    // Only the addresses in this array matter. Thread 3, for example, records text + 3, code 103
    // and "error 3", so the three fields can be checked against each other.
    const char text[threadCount] = {};
    std::vector<std::unique_ptr<XmlParseInfo>> infos;
    std::vector<std::atomic<int>> claims(rounds);
    for (int round = 0; round < rounds; ++round)
        infos.push_back(std::make_unique<XmlParseInfo>());
    // Every round, all threads race for a fresh record at once.
    std::barrier start(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < rounds; ++round) {
                // The barrier lets the eight threads go together in every round, so none gets
                // through its calls before the others have begun.
                start.arrive_and_wait();
                // The return value tells a thread whether its error was the one kept. Counting the
                // true answers must give exactly 1 for each record.
                if (infos[round]->recordError(text + i, 100 + i, "error " + std::to_string(i)))
                    ++claims[round];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const XmlParseInfo& info = *infos[round];
        EXPECT_EQ(claims[round].load(), 1);
        ASSERT_TRUE(info.errorOccurred);
        // The thread number is won back from the code, 103 giving 3, and then used to predict the
        // position and the text.
        const int winner = info.errorCode - 100;
        ASSERT_GE(winner, 0);
        ASSERT_LT(winner, threadCount);
        EXPECT_EQ(info.errorPosition, text + winner);
        EXPECT_EQ(info.errorText, "error " + std::to_string(winner));
    }
    EXPECT_FALSE(infos[0]->recordError(text, 1, "later"));
    // The codes recorded in the race run from 100 to 107, so a 1 here could only come from the
    // late call.
    EXPECT_NE(infos[0]->errorCode, 1);
}

// The shared default record under parses on several threads: the record left behind is one whole
// error (position, code and text of the same parse), never a mixture.
TEST(XmlParseInfo, DefaultRecordSharedByFailingParsesOnThreads) {
    struct Failure {
        const char* text;
        int code;
        const char* message;
        // Offset of the error from the start of the text: in "<t1 b>" it is 4, where the attribute
        // name begins.
        long at;
    };
    const Failure failures[] = {
        {"<a/ >", 1, "Element must be closed.", 3},
        {"<t1 b>", 4, "<t1> attribute has error ", 4},
        {"<t2></t2", 2, "it must be closed with </t2>", 6},
        {"<t3><b></t3>", 3, "'<b> ... </t3>' is not wel-formed.", 9},
    };
    constexpr int threadCount = 8;
    // The list is filled before the first thread starts. Growing it later could move the strings
    // and change the addresses that the position is compared with.
    std::vector<std::string> texts; // one copy per thread, so the position tells whose error it is
    for (int i = 0; i < threadCount; ++i)
        texts.emplace_back(failures[i % 4].text);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Threads started early wait here until all have been created, so that their parses
            // overlap.
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < 200; ++round) {
                XmlNode node;
                EXPECT_EQ(node.load(texts[i].c_str(), nullptr), nullptr);
                // A good parse must succeed even when the shared record already holds an error
                // from another one.
                EXPECT_NE(node.load("<ok a='1'>v</ok>", nullptr), nullptr);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    const XmlParseInfo& info = *XmlParseInfo::getDefault();
    ASSERT_TRUE(info.errorOccurred);
    int owner = -1;
    for (int i = 0; i < threadCount; ++i) {
        const char* begin = texts[i].c_str();
        // Finds the text that the recorded position points into. Owner 6, for instance, holds
        // failures[2], so code 2 and offset 6 are expected.
        if (info.errorPosition >= begin && info.errorPosition <= begin + texts[i].size())
            owner = i;
    }
    ASSERT_NE(owner, -1);
    const Failure& expected = failures[owner % 4];
    EXPECT_EQ(info.errorCode, expected.code);
    EXPECT_EQ(info.errorText, expected.message);
    EXPECT_EQ(info.errorPosition - texts[owner].c_str(), expected.at);
}

} // namespace
