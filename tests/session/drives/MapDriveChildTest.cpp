// test-label: unit race
// The child's side of a drive hand-off run in this process against a block made here: it marks
// the block taken, runs the records, leaves their results, sets the event, logs each step, and
// refuses a block whose record count does not fit or a request without names; the arguments that
// name the request; the shared block's names and its wiping.
#include "session/drives/MapDriveChild.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/process/Process.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/drives/CSharedMemory.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlockBuffer.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

using drivetest::ScriptedDrives;
using drivetest::UseCall;

// The window the child is told is its own. It differs from 0 and 0x99, the values the blocks here
// are made with, so finding it in childWindow shows that the child wrote it.
constexpr WindowHandle kWindow = 0x4242;
// Long enough never to end a wait for an event that is already set.
constexpr uint32_t kSetEventWaitMs = 60000;

// Events and blocks are named system-wide, so each use takes a fresh random name to keep tests
// that run side by side from meeting.
std::string newName() {
    return CGuidGen(platform::randomBytes).text();
}

// Plays the parent around a child that runs in the same process. A test fills a local block,
// share() puts it into shared memory, and MapDriveChild opens block and event by the names from
// request(). shared() then fetches what the child wrote, and the event tells whether the parent
// was notified.
class MapDriveChildSide : public testing::Test {
protected:
    MapDriveChildSide() : parent(newName(), newName()) {}

    // The block made as the parent makes it, from a local block.
    void share(MapDriveBlockBuffer& local) {
        ASSERT_TRUE(parent.create(local.size(), std::nullopt));
        // The creator's view is its own copy. Bytes written there reach the shared block with
        // publish(), so leaving that call out would show the child an unfilled block.
        std::memcpy(parent.view(), local.bytes(), local.size());
        ASSERT_TRUE(parent.publish());
    }
    // The block as the child left it.
    MapDriveBlock& shared() {
        // Each call fetches the block anew into the parent's copy, so a check sees the state at
        // that moment. The returned reference points into this copy.
        EXPECT_TRUE(parent.collect());
        return *reinterpret_cast<MapDriveBlock*>(parent.view());
    }
    MapDriveChild::Request request(bool unmap) { return {unmap, parent.eventName, parent.mappingName}; }
    // Process 0 means there is no child process to watch, as the child runs here. The wait ends
    // with the event or the time-out.
    uint32_t waitForChild(uint32_t timeoutMs) { return parent.namedEvent().waitWithProcess(0, timeoutMs); }
    // The posts on the event that nobody has taken, read without taking one.
    int pendingPosts() {
        // POSIX names start with a slash. Without O_CREAT an event that is missing makes the call
        // fail instead of being created with a count of its own.
        sem_t* event = sem_open(("/" + parent.eventName).c_str(), 0);
        // Stays -1 if the event cannot be opened, so a failure is not mistaken for "no posts".
        int posts = -1;
        EXPECT_NE(event, SEM_FAILED);
        if (event != SEM_FAILED) {
            EXPECT_EQ(sem_getvalue(event, &posts), 0);
            sem_close(event);
        }
        return posts;
    }

    // Members are built in this order and destroyed in reverse, so the root, the log and the
    // scripted drives exist for the whole life of the shared memory.
    ScopedAmbrelRoot root;
    RecordedLogLines log;
    ScriptedDrives drives;
    CSharedMemory parent;
};

// Two records lead to three drive calls. The first maps P: at once. The second is told that Q: is
// in use (85) and is tried again without a letter, which yields Z:.
TEST_F(MapDriveChildSide, RunsEveryRecordAndLeavesTheResults) {
    // 0x99 is the parent's window. The child has to leave it alone, as the check on parentWindow
    // below confirms.
    MapDriveBlockBuffer local(2, sizeof(CMapDriveExecute), 0x99);
    CMapDriveExecute* records = local.block().records<CMapDriveExecute>();
    platform::NetResource resource;
    resource.type = 1;
    resource.remoteName = u"\\\\srv\\docs";
    resource.localName = u"P:";
    records[0].setNetResource(resource);
    records[0].setUser(u"CORP\\alice");
    records[0].setPassword(u"s3cret");
    records[0].flags = 0x80;
    resource.remoteName = u"\\\\srv\\busy";
    resource.localName = u"Q:";
    records[1].setNetResource(resource);
    // Pointer fields as a process elsewhere left them.
    records[1].netResource.localName = 0x12345678;
    share(local);
    drives.script = [](const UseCall& call, std::u16string& access) {
        access = call.localGiven ? call.local : u"Z:";
        // Fails just the call that names a letter for the busy share, so the second try without a
        // letter can succeed.
        return call.remote == u"\\\\srv\\busy" && call.localGiven ? 85u : 0u;
    };

    EXPECT_TRUE(MapDriveChild(drives.table(), kWindow).run(request(false)));
    EXPECT_EQ(shared().childStarted, 1u);
    EXPECT_EQ(shared().childWindow, kWindow);
    EXPECT_EQ(shared().parentWindow, 0x99u);
    EXPECT_EQ(shared().recordCount, 2u);
    const CMapDriveExecute* results = shared().records<CMapDriveExecute>();
    EXPECT_EQ(results[0].result, 0u);
    EXPECT_EQ(drive_text::read(results[0].accessName), u"P:");
    EXPECT_EQ(drive_text::read(results[1].accessName), u"Z:");
    // Fatal, because the checks below index up to uses[2]. Calls 0 and 1 belong to the two
    // records, call 2 is the repeat for the second.
    ASSERT_EQ(drives.uses.size(), 3u);
    EXPECT_EQ(drives.uses[0].user, u"CORP\\alice");
    EXPECT_EQ(drives.uses[0].password, u"s3cret");
    EXPECT_EQ(drives.uses[0].flags, 0x80u);
    EXPECT_EQ(drives.uses[1].local, u"Q:");
    // The second record was given no credentials. The call must see that as no password at all,
    // not as an empty one.
    EXPECT_FALSE(drives.uses[2].passwordGiven);
    EXPECT_EQ(parent.namedEvent().waitWithProcess(0, kSetEventWaitMs), platform::NamedEvent::kSignalled);
}

TEST_F(MapDriveChildSide, UnmapsEveryRecord) {
    // The record size has to match the kind of request: with unmap set, the child reads the block
    // as CUnmapDriveExecute records.
    MapDriveBlockBuffer local(2, sizeof(CUnmapDriveExecute), 0);
    local.block().records<CUnmapDriveExecute>()[0] = CUnmapDriveExecute(u"P:");
    local.block().records<CUnmapDriveExecute>()[1] = CUnmapDriveExecute(u"Q:");
    share(local);
    EXPECT_TRUE(MapDriveChild(drives.table(), kWindow).run(request(true)));
    ASSERT_EQ(drives.cancels.size(), 2u);
    EXPECT_EQ(drives.cancels[1].name, u"Q:");
    EXPECT_EQ(shared().childStarted, 1u);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "->UnMap drive request comes."));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst UnMap Drive] Notified parent. Job finished.->"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst UnMap Drive] Map dirve Finished. I quit. [pid:" +
                                            std::to_string(getpid()) + "]"));
}

// An empty request is valid, unlike one whose count is too large: run() succeeds, the block is
// marked taken and no drive call is made.
TEST_F(MapDriveChildSide, ACountOfZeroMarksTheBlockTakenAndSignals) {
    MapDriveBlockBuffer local(0, sizeof(CMapDriveExecute), 0);
    share(local);
    EXPECT_TRUE(MapDriveChild(drives.table(), kWindow).run(request(false)));
    EXPECT_EQ(shared().childStarted, 1u);
    EXPECT_EQ(shared().childWindow, kWindow);
    EXPECT_TRUE(drives.uses.empty());
    // Counted before the wait below, since a successful wait takes the post. One post means the
    // parent is notified once and not twice.
    EXPECT_EQ(pendingPosts(), 1);
    EXPECT_EQ(waitForChild(kSetEventWaitMs), platform::NamedEvent::kSignalled);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "->Map drive request comes."));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst Map Drive] Notified parent. Job finished.->"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst Map Drive] Map dirve Finished. I quit. [pid:"));
}

TEST_F(MapDriveChildSide, ARequestWithoutNamesTouchesNothing) {
    MapDriveBlockBuffer local(1, sizeof(CMapDriveExecute), 0);
    share(local);
    // Each request lacks one of the two names, once for mapping and once for unmapping, so both
    // log prefixes turn up. In the second the event's name is known, and still nothing is posted.
    for (const MapDriveChild::Request& unnamed : {MapDriveChild::Request{false, "", parent.mappingName},
                                                  MapDriveChild::Request{true, parent.eventName, ""}}) {
        EXPECT_FALSE(MapDriveChild(drives.table(), kWindow).run(unnamed));
        EXPECT_EQ(shared().childStarted, 0u);
        EXPECT_EQ(pendingPosts(), 0);
    }
    EXPECT_TRUE(
        log.has(LOG_LEVEL_ERROR,
                "[Inst Map Drive] Failed to process map drive request. Some id does not set in parent"));
    EXPECT_TRUE(
        log.has(LOG_LEVEL_ERROR,
                "[Inst UnMap Drive] Failed to process map drive request. Some id does not set in parent"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst UnMap Drive] Map dirve Finished. I quit."));
}

TEST_F(MapDriveChildSide, ACountThatDoesNotFitTheBlockIsRefused) {
    MapDriveBlockBuffer local(1, sizeof(CMapDriveExecute), 0);
    share(local);
    // The block has room for one record, so 2 is the smallest count that is too large. With
    // 0xFFFFFFFF, count times record size would wrap around in 32 bits, so a check done that way
    // could let it through.
    for (const uint32_t count : {2u, 1000u, 0xFFFFFFFFu}) {
        // The count is changed in the parent's copy, so it has to be published again in each pass.
        reinterpret_cast<MapDriveBlock*>(parent.view())->recordCount = count;
        ASSERT_TRUE(parent.publish());
        EXPECT_FALSE(MapDriveChild(drives.table(), kWindow).run(request(false)));
        EXPECT_TRUE(drives.uses.empty());
        EXPECT_EQ(shared().childStarted, 0u);
        // The parent is told at once rather than left to its time-out.
        EXPECT_EQ(parent.namedEvent().waitWithProcess(0, kSetEventWaitMs), platform::NamedEvent::kSignalled);
    }
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Inst Map Drive] The request does not fit its shared memory"));
}

TEST_F(MapDriveChildSide, AMissingBlockStillSetsTheEvent) {
    MapDriveBlockBuffer local(1, sizeof(CMapDriveExecute), 0);
    share(local);
    // The event exists but nobody made a block of this name. The child must still open the event
    // and set it, or the parent would wait for its full time-out.
    const MapDriveChild::Request elsewhere{false, parent.eventName, newName()};
    EXPECT_FALSE(MapDriveChild(drives.table(), kWindow).run(elsewhere));
    EXPECT_EQ(shared().childStarted, 0u);
    EXPECT_EQ(parent.namedEvent().waitWithProcess(0, kSetEventWaitMs), platform::NamedEvent::kSignalled);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "[Inst Map Drive] Failed to open share memory. Details:"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Inst Map Drive] Notified parent. Job finished.->"));
}

// The two arguments after the option are the event's name and the block's name. Case does not
// matter, and -mapdrive wins over -unmapdrive wherever it stands: the fourth row takes E2 and M2,
// the fifth E1 and M1. If fewer than two arguments follow, the request is found with both names
// empty, which run() then refuses.
TEST(MapDriveChildArguments, NameTheRequest) {
    struct Case {
        std::vector<std::string> arguments;
        // False means that no request comes back at all, and the fields below are then not
        // compared.
        bool found;
        bool unmap;
        std::string eventName;
        std::string mappingName;
    };
    const Case cases[] = {
        {{"ambrel", "-exborrow", "-noelevate", "-mapdrive", "E", "M"}, true, false, "E", "M"},
        {{"ambrel", "-exborrow", "-noelevate", "-unmapdrive", "E", "M"}, true, true, "E", "M"},
        {{"ambrel", "-UnMapDrive", "E", "M"}, true, true, "E", "M"},
        {{"ambrel", "-unmapdrive", "E1", "M1", "-mapdrive", "E2", "M2"}, true, false, "E2", "M2"},
        {{"ambrel", "-mapdrive", "E1", "M1", "-unmapdrive", "E2", "M2"}, true, false, "E1", "M1"},
        {{"ambrel", "-mapdrive", "E"}, true, false, "", ""},
        {{"ambrel", "-mapdrive", "", ""}, true, false, "", ""},
        {{"-mapdrive", "E", "M"}, false, false, "", ""}, // the program's path is no option
        {{"ambrel", "-exborrow"}, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto request = MapDriveChild::fromArguments(c.arguments);
        ASSERT_EQ(request.has_value(), c.found);
        if (request) {
            EXPECT_EQ(request->unmap, c.unmap);
            EXPECT_EQ(request->eventName, c.eventName);
            EXPECT_EQ(request->mappingName, c.mappingName);
        }
    }
}

TEST(MapDriveEventWait, EndsWithTheChildOrTheTimeOut) {
    CSharedMemory memory(newName(), newName());
    ASSERT_TRUE(memory.create(64, std::nullopt));
    // Nobody sets this event. With no process to watch and no time to wait, the call has to report
    // the time-out at once.
    EXPECT_EQ(memory.namedEvent().waitWithProcess(0, 0), platform::NamedEvent::kTimedOut);
    platform::LaunchRequest request;
    // A program that ends by itself right away and never touches the event, like a child that dies
    // before notifying its parent.
    request.program = "true";
    request.arguments = {"true"};
    int pid = 0;
    ASSERT_TRUE(platform::launchProcess(request, &pid));
    // The end of the process must break off the wait long before the 60 seconds are over, and must
    // be told apart from a time-out and from a signal.
    EXPECT_EQ(memory.namedEvent().waitWithProcess(pid, kSetEventWaitMs), platform::NamedEvent::kProcessEnded);
    EXPECT_TRUE(platform::waitForProcess(pid, -1, nullptr));
}

TEST(MapDriveSharedMemory, NamesAreExclusiveAndGoWithTheCreator) {
    const std::string event = newName();
    const std::string mapping = newName();
    {
        CSharedMemory first(event, mapping);
        ASSERT_TRUE(first.create(64, std::nullopt));
        // The event's name is fresh, so the block's name is the single clash, and failurePlace
        // must point to the mapping.
        CSharedMemory second(newName(), mapping);
        EXPECT_FALSE(second.create(64, std::nullopt));
        EXPECT_EQ(second.failurePlace, CSharedMemory::kCreatingMapping);
        EXPECT_EQ(second.lastError, 183u); // ERROR_ALREADY_EXISTS
        CSharedMemory opener(event, mapping);
        EXPECT_TRUE(opener.open());
        // The opener was given no size, so the 64 has to come from the block itself.
        EXPECT_EQ(opener.viewSize(), 64u);
        EXPECT_TRUE(opener.namedEvent().isOpen());
    }
    // The creator went out of scope above and took the names with it, so opening must now fail at
    // the mapping, and the event must not be left open either.
    CSharedMemory late(event, mapping);
    EXPECT_FALSE(late.open());
    EXPECT_EQ(late.failurePlace, CSharedMemory::kOpeningMapping);
    EXPECT_EQ(late.lastError, 2u); // ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(late.namedEvent().isOpen());
}

TEST(MapDriveSharedMemory, TheCreatorWipesTheBlockBeforeItLetsGo) {
    CSharedMemory creator(newName(), newName());
    ASSERT_TRUE(creator.create(64, std::nullopt));
    CSharedMemory opener(creator.eventName, creator.mappingName);
    ASSERT_TRUE(opener.open());
    std::memset(creator.view(), 'p', 64);
    ASSERT_TRUE(creator.publish());
    // Proves that the bytes arrived. Without this, the zeros found below could come from a block
    // that was never filled.
    ASSERT_EQ(opener.view()[10], 'p');
    // Closed by hand while the opener is still in scope, so that the opener can look at the memory
    // afterwards.
    creator.close();
    // The other side's view of the same memory outlives the name.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(opener.view()[i], 0) << i;
}

// The block's owner (the desktop user) may cut it short while the creator still uses it: the
// creator learns so and is not hurt.
TEST(MapDriveSharedMemory, ABlockCutShortIsRefusedWithoutHarm) {
    CSharedMemory creator(newName(), newName());
    ASSERT_TRUE(creator.create(4096, std::nullopt));
    std::memset(creator.view(), 'p', 4096);
    ASSERT_TRUE(creator.publish());
    CSharedMemory opener(creator.eventName, creator.mappingName);
    ASSERT_TRUE(opener.open());
    // The opener writes straight into the shared memory. The creator sees the 'c' after collect()
    // has refreshed its copy.
    opener.view()[0] = 'c';
    ASSERT_TRUE(creator.collect());
    EXPECT_EQ(creator.view()[0], 'c');
    const int block = shm_open(("/" + creator.mappingName).c_str(), O_RDWR, 0);
    ASSERT_GE(block, 0);
    // Cuts the block from 4096 to 16 bytes through a separate descriptor while the creator still
    // counts on the full size.
    ASSERT_EQ(ftruncate(block, 16), 0);
    // A short block must be refused as a whole. A partial fetch would mix new bytes with those of
    // the earlier copy.
    EXPECT_FALSE(creator.collect());
    EXPECT_EQ(creator.lastError, 1006u);
    EXPECT_EQ(creator.view()[0], 'c'); // the copy is still whole
    // Closing also wipes the block, so this step too has to cope with the 16 bytes that are left.
    creator.close();
    close(block);
}

} // namespace
