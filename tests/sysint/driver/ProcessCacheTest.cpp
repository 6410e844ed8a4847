// test-label: unit
#include "sysint/driver/ProcessCache.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

// A cache over one process per pid, started at startTime, its image at path; the reads counted.
struct CountingCache {
    void lookUp(uint32_t processId) { cache.getProcessInfo(processId, gotPath, md5); }

    FakeClock clock;
    std::string path = "/usr/bin/curl";
    uint64_t startTime = 100;
    int pathReads = 0;
    int digestReads = 0;
    int startTimeReads = 0;
    ProcessCache cache{[this](uint32_t processId) {
                           ++startTimeReads;
                           return processId == 0 ? 0 : startTime;
                       },
                       [this](uint32_t) {
                           ++pathReads;
                           return path;
                       },
                       [this](uint32_t) {
                           ++digestReads;
                           return "md5 of " + path;
                       }};
    std::string gotPath = "stale";
    std::string md5 = "stale";
};

TEST(ProcessCache, AnEntryServesFor30SecondsAndIsReadAgainAfter) {
    CountingCache counting;
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/usr/bin/curl");
    EXPECT_EQ(counting.md5, "md5 of /usr/bin/curl");
    counting.path = "/usr/bin/wget"; // what the same process's file now holds is not read again
    counting.clock.advanceSeconds(30);
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/usr/bin/curl");
    EXPECT_EQ(counting.md5, "md5 of /usr/bin/curl");
    EXPECT_EQ(counting.pathReads, 1);
    counting.clock.advanceSeconds(1); // 31 s old
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/usr/bin/wget");
    EXPECT_EQ(counting.md5, "md5 of /usr/bin/wget");
    EXPECT_EQ(counting.pathReads, 2);
    EXPECT_EQ(counting.digestReads, 2);
}

TEST(ProcessCache, AProcessThatCannotBeReadIsNotRemembered) {
    CountingCache counting;
    counting.path = ""; // another user's process, or one whose file was replaced
    for (int i = 0; i < 2; ++i) {
        counting.lookUp(42);
        EXPECT_EQ(counting.gotPath, "");
        EXPECT_EQ(counting.md5, "");
    }
    EXPECT_EQ(counting.pathReads, 2);
    EXPECT_EQ(counting.digestReads, 0);
}

TEST(ProcessCache, APidGivenToALaterProcessIsReadAfresh) {
    CountingCache counting;
    counting.path = "/home/user/access-point.exe";
    counting.lookUp(42);
    counting.path = "/opt/ap/access-point.exe";
    counting.startTime = 200; // the first process ended and the pid came round again
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/opt/ap/access-point.exe");
    EXPECT_EQ(counting.md5, "md5 of /opt/ap/access-point.exe");
    EXPECT_EQ(counting.pathReads, 2);
}

TEST(ProcessCache, APidHandedOnWhileItIsReadGivesNothing) {
    FakeClock clock;
    uint64_t startTime = 100;
    ProcessCache cache([&](uint32_t) { return startTime; },
                       [&](uint32_t) {
                           startTime = 200; // the process ends and another takes its pid
                           return std::string("/opt/ap/access-point.exe");
                       },
                       [](uint32_t) { return std::string("0123456789abcdef0123456789abcdef"); });
    std::string gotPath = "stale";
    std::string md5 = "stale";
    cache.getProcessInfo(42, gotPath, md5);
    EXPECT_EQ(gotPath, "");
    EXPECT_EQ(md5, "");
}

TEST(ProcessCache, TheRealSourceNamesThisProcessAndItsDigest) {
    ProcessCache cache;
    std::string path;
    std::string md5;
    cache.getProcessInfo(static_cast<uint32_t>(getpid()), path, md5);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(path, self);
    EXPECT_EQ(md5.size(), 32u);
}

} // namespace

namespace {

// What the daemon read of another user's process, which this one cannot read, decides for that
// very process only, and no longer than what this process reads itself.
TEST(ProcessCache, WhatTheDaemonReadServesThatProcessOnly) {
    struct Case {
        const char* what;
        uint64_t toldStartTime;
        std::string toldPath;
        std::string toldMd5;
        bool kept;
    };
    const Case cases[] = {
        {"the process that runs", 100, "/home/other/curl", "0123", true},
        {"an earlier process of its pid", 99, "/home/other/curl", "0123", false},
        {"one that has ended", 0, "/home/other/curl", "0123", false},
        {"no path", 100, "", "0123", false},
        {"no digest", 100, "/home/other/curl", "", false},
    };
    for (const Case& c : cases) {
        CountingCache counting;
        counting.path = ""; // another user's process
        counting.cache.learnProcessInfo(42, c.toldStartTime, c.toldPath, c.toldMd5);
        counting.lookUp(42);
        EXPECT_EQ(counting.gotPath, c.kept ? c.toldPath : "") << c.what;
        EXPECT_EQ(counting.md5, c.kept ? c.toldMd5 : "") << c.what;
        EXPECT_EQ(counting.pathReads, c.kept ? 0 : 1) << c.what;
    }
}

TEST(ProcessCache, WhatTheDaemonReadReplacesWhatWasKeptAndAlsoLasts30Seconds) {
    CountingCache counting;
    counting.lookUp(42);
    ASSERT_EQ(counting.gotPath, "/usr/bin/curl");
    counting.cache.learnProcessInfo(42, 100, "/opt/curl", "4567");
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/opt/curl");
    EXPECT_EQ(counting.md5, "4567");
    counting.clock.advanceSeconds(31);
    counting.path = "";
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "");
    EXPECT_EQ(counting.pathReads, 2);
}

// Each connection of a program brings what the daemon read of it: what is kept of that very process
// is not looked at again, and lasts 30 seconds from the last telling; anything else told is.
TEST(ProcessCache, WhatTheDaemonTellsAgainOfAProcessIsNotLookedAtAgain) {
    CountingCache counting;
    counting.cache.learnProcessInfo(42, 100, "/opt/curl", "4567");
    ASSERT_EQ(counting.startTimeReads, 1);
    counting.clock.advanceSeconds(20);
    counting.cache.learnProcessInfo(42, 100, "/opt/curl", "4567");
    EXPECT_EQ(counting.startTimeReads, 1);
    counting.clock.advanceSeconds(20); // 40 s after the first telling, 20 after the last
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/opt/curl");
    EXPECT_EQ(counting.pathReads, 0);
    const struct {
        const char* what;
        uint64_t startTime;
        const char* path;
        const char* md5;
        const char* kept; // the path looked up then
    } others[] = {
        {"another digest", 100, "/opt/curl", "89ab", "/opt/curl"},
        {"another path", 100, "/opt/wget", "89ab", "/opt/wget"},
        {"an earlier process of the pid", 99, "/opt/old", "cdef", "/opt/wget"},
    };
    for (const auto& each : others) {
        const int reads = counting.startTimeReads;
        counting.cache.learnProcessInfo(42, each.startTime, each.path, each.md5);
        EXPECT_EQ(counting.startTimeReads, reads + 1) << each.what;
        counting.lookUp(42);
        EXPECT_EQ(counting.gotPath, each.kept) << each.what;
    }
}

// A program the daemon did not read (too large, or another user's) is not read on the controller's
// thread either, for as long as what the daemon read would serve; that very process only.
TEST(ProcessCache, WhatTheDaemonDidNotReadIsNotReadHere) {
    CountingCache counting;
    counting.cache.learnProcessUnreadable(42);
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "");
    EXPECT_EQ(counting.md5, "");
    EXPECT_EQ(counting.pathReads + counting.digestReads, 0);
    counting.clock.advanceSeconds(31);
    counting.lookUp(42);
    EXPECT_EQ(counting.gotPath, "/usr/bin/curl");
    counting.startTime = 101; // a later process of the pid
    counting.cache.learnProcessUnreadable(43);
    counting.lookUp(43);
    EXPECT_EQ(counting.gotPath, "");
    counting.startTime = 102;
    counting.lookUp(43);
    EXPECT_EQ(counting.gotPath, "/usr/bin/curl");
}

} // namespace
