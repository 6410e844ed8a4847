// test-label: unit
// The ambrel program started as a drive-mapping child, as the session controller starts it when it
// runs as root: it takes the block its parent made, runs the records, leaves their results, sets
// the event and ends with 0.
#include "app/program/AmbrelProcess.h"
#include "platform/drives/NetworkDrive.h"
#include "platform/process/NamedEvent.h"
#include "platform/tls/Crypto.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/CSharedMemory.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlock.h"
#include "session/drives/MapDriveBlockBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using programtest::AmbrelProcess;

constexpr uint32_t kChildWaitMs = 60000;

std::string driveChildName() {
    return CGuidGen(platform::randomBytes).text();
}

TEST(AmbrelDriveChild, RunsItsParentsRecordsAndSetsTheEvent) {
    CSharedMemory parent(driveChildName(), driveChildName());
    MapDriveBlockBuffer local(2, sizeof(CUnmapDriveExecute), 0);
    local.block().records<CUnmapDriveExecute>()[0] = CUnmapDriveExecute(u"P:");
    local.block().records<CUnmapDriveExecute>()[1] = CUnmapDriveExecute(u"Q:");
    ASSERT_TRUE(parent.create(local.size(), std::nullopt));
    std::memcpy(parent.view(), local.bytes(), local.size());
    ASSERT_TRUE(parent.publish());

    AmbrelProcess child({"-exborrow", "-noelevate", "-unmapdrive", parent.eventName, parent.mappingName}, "");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(parent.namedEvent().waitWithProcess(0, kChildWaitMs), platform::NamedEvent::kSignalled);
    EXPECT_EQ(child.exitCode(static_cast<int>(kChildWaitMs)), 0);
    ASSERT_TRUE(parent.collect());
    const MapDriveBlock& block = *reinterpret_cast<MapDriveBlock*>(parent.view());
    EXPECT_EQ(block.childStarted, 1u);
    // Nothing is mapped under either name here.
    EXPECT_EQ(block.records<CUnmapDriveExecute>()[0].result, platform::kNetErrorNotConnected);
    EXPECT_EQ(block.records<CUnmapDriveExecute>()[1].result, platform::kNetErrorNotConnected);
    EXPECT_EQ(child.count("[Inst UnMap Drive] Notified parent. Job finished.->"), 1u) << child.log();
}

} // namespace
