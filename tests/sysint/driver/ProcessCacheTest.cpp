// test-label: unit
#include "sysint/driver/ProcessCache.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

struct Reads {
    int paths = 0;
    int digests = 0;
};

ProcessCache cacheCounting(Reads& reads, std::string& path) {
    return ProcessCache(
        [&](uint32_t processId) {
            ++reads.paths;
            return processId == 0 ? std::string() : path;
        },
        [&](const std::string& file) {
            ++reads.digests;
            return "md5 of " + file;
        });
}

TEST(ProcessCache, AnEntryServesFor30SecondsAndIsReadAgainAfter) {
    FakeClock clock;
    Reads reads;
    std::string path = "/usr/bin/curl";
    ProcessCache cache = cacheCounting(reads, path);
    std::string gotPath;
    std::string md5;
    cache.getProcessInfo(42, gotPath, md5);
    EXPECT_EQ(gotPath, "/usr/bin/curl");
    EXPECT_EQ(md5, "md5 of /usr/bin/curl");
    path = "/usr/bin/wget"; // the pid was reused
    clock.advanceSeconds(30);
    cache.getProcessInfo(42, gotPath, md5);
    EXPECT_EQ(gotPath, "/usr/bin/curl");
    EXPECT_EQ(reads.paths, 1);
    clock.advanceSeconds(1); // 31 s old
    cache.getProcessInfo(42, gotPath, md5);
    EXPECT_EQ(gotPath, "/usr/bin/wget");
    EXPECT_EQ(md5, "md5 of /usr/bin/wget");
    EXPECT_EQ(reads.paths, 2);
    EXPECT_EQ(reads.digests, 2);
}

TEST(ProcessCache, AProcessThatCannotBeReadIsNotRemembered) {
    FakeClock clock;
    Reads reads;
    std::string path = "/usr/bin/curl";
    ProcessCache cache = cacheCounting(reads, path);
    std::string gotPath = "stale";
    std::string md5 = "stale";
    for (int i = 0; i < 2; ++i) {
        cache.getProcessInfo(0, gotPath, md5);
        EXPECT_EQ(gotPath, "");
        EXPECT_EQ(md5, "");
    }
    EXPECT_EQ(reads.paths, 2);
    EXPECT_EQ(reads.digests, 0);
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
