// test-label: unit
#include "driver/tdi/core/GlobalLock.h"
#include "driver/kshim/base/BugCheck.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/tdi/core/DriverAssert.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

#include <string>

namespace zoclient::test {
namespace {

// Checks the global lock's bookkeeping and the driver's debug output, with simulated time and a
// captured log. Acquiring records depth, process id and source line and starts a watchdog, and
// releasing stops it. The log is cleared before each part so that the line counts are exact.
TEST(GlobalLock, RecordsItsHolderAndItsWatchdogReportsALockHeldTooLong) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    kshim::DebugLog::clear();
    int line;
    {
        kshim::ProcessScope process(777);
        acquire_global_lock(g);
        // The line of the acquire call just above, which the lock is expected to record.
        line = __LINE__ - 1;
    }
    EXPECT_EQ(g->lock_depth, 1);
    EXPECT_EQ(g->lock_holder_pid, 777u);
    EXPECT_EQ(g->lock_line.load(), line);
    // Nothing is reported at 24 ms; one more millisecond reaches the limit of 25 ms.
    loaded.advanceSeconds(0.024);
    EXPECT_TRUE(kshim::DebugLog::lines().empty());
    loaded.advanceSeconds(0.001);
    ASSERT_EQ(kshim::DebugLog::lines().size(), 1u);
    EXPECT_NE(kshim::DebugLog::lines()[0].find("GlobalLockTest.cpp:" + std::to_string(line)),
              std::string::npos);
    // The lock is still held here, so a second acquire must stop the system rather than wait for
    // itself.
    EXPECT_THROW(acquire_global_lock(g), kshim::BugCheck); // never twice on one path
    release_global_lock(g);
    EXPECT_EQ(g->lock_depth, 0);
    kshim::DebugLog::clear();
    acquire_global_lock(g);
    release_global_lock(g);
    // Far beyond 25 ms, so a watchdog left running would have written a line.
    loaded.advanceSeconds(1);
    EXPECT_TRUE(kshim::DebugLog::lines().empty()); // released in time: the watchdog was cancelled
}

// Fails one check at the initial debug level and one at level 1. Only the first is printed, with
// the text of the failed expression in it.
TEST(GlobalLock, FailedChecksArePrintedInTheDriversFormatWhileTheDebugLevelIsLow) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    kshim::DebugLog::clear();
    DASSERT(g, 1 + 1 == 3);
    ASSERT_EQ(kshim::DebugLog::lines().size(), 1u);
    const std::string line = kshim::DebugLog::lines()[0];
    EXPECT_EQ(line.rfind("<TMP - DASSERT> <", 0), 0u) << line;
    EXPECT_NE(line.find(">: ********* ASSERT ********** 1 + 1 == 3\n"), std::string::npos) << line;
    g->debug_level = 1;
    DASSERT(g, false);
    DASSERT(g, true);
    // Still one line: the failed check was silenced by the level, and the one that held prints
    // nothing.
    EXPECT_EQ(kshim::DebugLog::lines().size(), 1u);
}

} // namespace
} // namespace zoclient::test
