// test-label: unit
// The drive records and the block as bytes: the offsets another instance reads, the pointer
// fields that stand for the record's own buffers, the sizes, the names, and one record run.
#include "session/drives/CGuidGen.h"
#include "session/drives/CMapDriveExecute.h"
#include "session/drives/CUnmapDriveExecute.h"
#include "session/drives/MapDriveBlockBuffer.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using drivetest::ScriptedDrives;
using drivetest::UseCall;

// Pins the byte layout of the drive records and their block, then runs single records. u32At and
// textAt build little-endian values byte by byte, so they need no alignment and do not depend on
// the struct's field names. signOnRecord supplies the filled record that the layout and assignment
// tests share. The execute tests use ScriptedDrives, where a script can choose the answer to a use
// call and the calls are kept for checking. The block tests cover the header and sizes that would
// overflow or overrun the memory.
uint32_t u32At(const void* record, size_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(record) + offset;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// UTF-16LE text from offset up to its NUL.
std::u16string textAt(const void* record, size_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(record) + offset;
    std::u16string out;
    // There is no bound on the loop: the field must hold a NUL, or the read runs on into whatever
    // follows.
    for (size_t i = 0;; i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            return out;
        out += unit;
    }
}

// Leaves comment and provider at their defaults, which the layout test expects to arrive in the
// record as 0.
platform::NetResource resource(const char16_t* local, const char16_t* remote) {
    platform::NetResource made;
    made.scope = 2;
    made.type = 1;
    made.displayType = 3;
    made.usage = 0x13;
    made.localName = local;
    made.remoteName = remote;
    return made;
}

// A record as the mapping step fills it for a single sign-on drive.
CMapDriveExecute signOnRecord(SSOInfo& sso) {
    CMapDriveExecute record(drivetest::drive(u"\\\\srv\\docs", u"P:", true, &sso));
    record.flags = 0x80;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so needs
    // a void function.
    EXPECT_TRUE(record.setUser(u"CORP\\alice"));
    EXPECT_TRUE(record.setPassword(u"s3cret"));
    EXPECT_TRUE(record.setNetResource(resource(u"P:", u"\\\\srv\\docs")));
    return record;
}

TEST(MapDriveRecord, ANewRecordIsZeroButItsAccessNameSize) {
    const CMapDriveExecute record;
    // Looks at the whole object, padding included, so a byte left unset between two fields fails
    // the test as well.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        // Bytes 532 to 535 are the access name size, which is checked as one number after the
        // loop.
        if (i < 532 || i >= 536) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
    }
    EXPECT_EQ(u32At(&record, 532), 260u);
}

TEST(MapDriveRecord, FieldsLieAtTheirOffsets) {
    SSOInfo sso = drivetest::corpAlice(u"\\\\srv\\docs", u"P:");
    // Two different bytes, so that a swapped byte order would show.
    sso.flags = 0x0102;
    const CMapDriveExecute record = signOnRecord(sso);
    EXPECT_EQ(u32At(&record, 0), 0u);
    EXPECT_EQ(u32At(&record, 4), 0x80u);
    EXPECT_EQ(u32At(&record, 8), 0u);
    EXPECT_EQ(u32At(&record, 532), 260u);
    EXPECT_EQ(record.useCachedCredentials, 1); // the entry's; the mapping step clears it for sign-on
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&record)[540], 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&record)[544], 1);
    EXPECT_EQ(textAt(&record, 546), u"CORP");
    EXPECT_EQ(u32At(&record, 1068), 0x0102u);
    const uint32_t expectedResource[] = {
        2, 1, 3, 0x13, CMapDriveExecute::kOwnBuffer, CMapDriveExecute::kOwnBuffer, 0, 0};
    // Eight 32-bit values from 1072; the last begins at 1100, so the next field is at 1104. The
    // pointer fields take 4 bytes each whatever the pointer size of the process, which keeps the
    // later offsets fixed.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(u32At(&record, 1072 + 4 * i), expectedResource[i]) << i;
    EXPECT_EQ(u32At(&record, 1104), CMapDriveExecute::kOwnBuffer);
    EXPECT_EQ(u32At(&record, 1108), CMapDriveExecute::kOwnBuffer);
    // The four texts lie 520 bytes apart, room for 260 UTF-16 units each. The last begins at 2672
    // and ends at 3192, the record size the block test counts with.
    EXPECT_EQ(textAt(&record, 1112), u"CORP\\alice");
    EXPECT_EQ(textAt(&record, 1632), u"s3cret");
    EXPECT_EQ(textAt(&record, 2152), u"\\\\srv\\docs");
    EXPECT_EQ(textAt(&record, 2672), u"P:");
}

TEST(MapDriveRecord, AssignmentPointsIntoTheTarget) {
    SSOInfo sso = drivetest::corpAlice(u"\\\\srv\\docs", u"P:");
    const CMapDriveExecute source = signOnRecord(sso);
    CMapDriveExecute target;
    target = source;
    // The bytes can be equal because the pointer fields hold the marker kOwnBuffer and not an
    // address; a stored address would still point into the source.
    EXPECT_EQ(std::memcmp(&target, &source, sizeof target), 0);
    const platform::NetResource view = target.netResourceView();
    // Compares addresses, not texts: the view must lead to the target's own buffers.
    EXPECT_EQ(view.localName, target.localName);
    EXPECT_EQ(view.remoteName, target.remoteName);
    EXPECT_EQ(view.comment, nullptr);
    EXPECT_EQ(view.provider, nullptr);
    EXPECT_EQ(std::u16string(view.remoteName), u"\\\\srv\\docs");
}

TEST(MapDriveRecord, SettersLeaveNullForNoTextAndRefuseLongText) {
    CMapDriveExecute record;
    // 259 units and the NUL fill a buffer of 260; one unit more leaves no room for the NUL.
    const std::u16string longest(259, u'a');
    const std::u16string tooLong(260, u'a');
    struct Case {
        const char16_t* text;
        bool stored;
        uint32_t pointer;
    };
    // The order matters: the refused text comes right after a stored one, so the expected 0 shows
    // that a refusal also clears the pointer left by the earlier call.
    const Case cases[] = {
        {nullptr, true, 0}, {u"", true, 0}, {longest.c_str(), true, 1}, {tooLong.c_str(), false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(record.setUser(c.text), c.stored);
        EXPECT_EQ(record.userPtr, c.pointer);
        EXPECT_EQ(record.setPassword(c.text), c.stored);
        EXPECT_EQ(record.passwordPtr, c.pointer);
    }
    EXPECT_FALSE(record.setNetResource(resource(u"P:", tooLong.c_str())));
    EXPECT_EQ(record.netResource.remoteName, 0u);
}

TEST(MapDriveRecord, AnEmptyLocalNameIsStillPointedAt) {
    CMapDriveExecute record;
    record.setNetResource(resource(u"", u"\\\\srv\\docs"));
    // Unlike setUser, which turns empty text into 0, the local name keeps empty and missing apart:
    // empty text is pointed at, null is not.
    EXPECT_EQ(record.netResource.localName, CMapDriveExecute::kOwnBuffer);
    ASSERT_NE(record.netResourceView().localName, nullptr);
    // Set on the same record, so the marker from the first call has to be taken back.
    record.setNetResource(resource(nullptr, u"\\\\srv\\docs"));
    EXPECT_EQ(record.netResourceView().localName, nullptr);
}

TEST(MapDriveRecord, ResetPointersMakesPointersOfTheBuffersThatHoldText) {
    CMapDriveExecute record;
    // Writes the buffers directly, past the setters, so that the pointer fields are not brought
    // into line as a side effect.
    drive_text::store(record.userName, u"alice");
    drive_text::store(record.remoteName, u"\\\\srv\\docs");
    // What another process left in the pointer fields means nothing here.
    for (uint32_t* field :
         {&record.userPtr, &record.passwordPtr, &record.netResource.localName, &record.netResource.remoteName,
          &record.netResource.comment, &record.netResource.provider})
        *field = 0xdeadbeef;
    record.resetPointers();
    EXPECT_EQ(record.userPtr, CMapDriveExecute::kOwnBuffer);
    EXPECT_EQ(record.passwordPtr, 0u);
    // The choice rests on the buffer alone, so a local name that was empty but pointed at comes
    // out of a reset as missing.
    EXPECT_EQ(record.netResource.localName, 0u);
    EXPECT_EQ(record.netResource.remoteName, CMapDriveExecute::kOwnBuffer);
    EXPECT_EQ(record.netResource.comment, 0u);
    EXPECT_EQ(record.netResource.provider, 0u);
}

TEST(MapDriveRecord, ResultsAreTakenWithinTheirField) {
    CMapDriveExecute answered;
    // Stands for an answer that breaks the rules: a name without an end and a size far beyond the
    // field. The copy must cut the name to 259 units plus NUL and keep its own size of 260.
    std::fill(std::begin(answered.accessName), std::end(answered.accessName), u'A'); // no NUL
    answered.result = 0;
    answered.accessNameSize = 0xFFFFFFFF;
    answered.connectResult = 7;
    CMapDriveExecute record;
    // Differs from the answer's 0, so the check below proves that the result was really copied.
    record.result = 99;
    record.takeResults(answered);
    EXPECT_EQ(record.result, 0u);
    EXPECT_EQ(drive_text::read(record.accessName), std::u16string(259, u'A'));
    EXPECT_EQ(record.accessNameSize, 260u);
    EXPECT_EQ(record.connectResult, 7u);
}

TEST(MapDriveRecord, ALetterInUseIsMappedOnceMoreWithoutIt) {
    // Both codes are taken to mean that the letter is in use.
    for (const uint32_t busy : {85u, 1202u}) {
        SCOPED_TRACE(busy);
        ScriptedDrives drives;
        // Refuses as long as a local name is given and succeeds without one, so a second call that
        // still carried P: would fail again.
        drives.script = [busy](const UseCall& call, std::u16string& access) {
            access = u"Y:";
            return call.localGiven ? busy : 0u;
        };
        CMapDriveExecute record;
        record.flags = 0x98;
        record.setNetResource(resource(u"P:", u"\\\\srv\\docs"));
        EXPECT_EQ(record.execute(0, drives.table()), 0u);
        ASSERT_EQ(drives.uses.size(), 2u);
        EXPECT_EQ(drives.uses[0].local, u"P:");
        EXPECT_FALSE(drives.uses[1].localGiven);
        EXPECT_EQ(drives.uses[1].type, 1u);
        // The retry must offer the full 260 units again, whatever the first call left in the size.
        EXPECT_EQ(drives.uses[1].accessNameSize, 260u);
        EXPECT_EQ(drives.uses[1].remote, u"\\\\srv\\docs");
        EXPECT_EQ(drive_text::read(record.accessName), u"Y:");
    }
}

TEST(MapDriveRecord, OtherFailuresAndMissingLettersAreNotRetried) {
    struct Case {
        const char16_t* local;
        uint32_t answer;
    };
    // The third case has a code that would be retried, but no letter to drop; a second call would
    // just repeat the first.
    for (const Case& c : {Case{u"P:", 5u}, Case{u"P:", 1326u}, Case{nullptr, 85u}}) {
        ScriptedDrives drives;
        drives.script = [&c](const UseCall&, std::u16string&) { return c.answer; };
        CMapDriveExecute record;
        record.setNetResource(resource(c.local, u"\\\\srv\\docs"));
        EXPECT_EQ(record.execute(0, drives.table()), c.answer);
        EXPECT_EQ(record.result, c.answer);
        EXPECT_EQ(drives.uses.size(), 1u);
    }
}

TEST(MapDriveRecord, UnmapRecordFieldsLieAtTheirOffsets) {
    const CUnmapDriveExecute record(u"P:");
    EXPECT_EQ(u32At(&record, 0), 0u);
    EXPECT_EQ(u32At(&record, 4), 0u);
    // The name has 260 units from offset 8 and so ends at 528, where the next number begins. With
    // the two numbers the record takes 536 bytes, the size used in the block tests below.
    EXPECT_EQ(textAt(&record, 8), u"P:");
    EXPECT_EQ(u32At(&record, 528), 0u);
    EXPECT_EQ(u32At(&record, 532), 1u);
}

TEST(MapDriveRecord, UnmapRecordCancelsItsName) {
    ScriptedDrives drives;
    CUnmapDriveExecute named(u"\\\\srv\\docs");
    EXPECT_EQ(named.execute(drives.table()), 0u);
    // A record without a name succeeds without a system call, which is why two runs leave one
    // entry in cancels.
    CUnmapDriveExecute empty;
    EXPECT_EQ(empty.execute(drives.table()), 0u);
    ASSERT_EQ(drives.cancels.size(), 1u);
    EXPECT_EQ(drives.cancels[0].name, u"\\\\srv\\docs");
    EXPECT_EQ(drives.cancels[0].flags, 0u);
    EXPECT_TRUE(drives.cancels[0].force);
}

TEST(MapDriveBlock, HeaderIsWrittenAtItsOffsets) {
    MapDriveBlockBuffer block(2, sizeof(CMapDriveExecute), 0x1234);
    // Five 32-bit header fields make 20 bytes; two records of 3192 bring the block to 6404.
    ASSERT_EQ(block.size(), 20u + 2 * 3192);
    EXPECT_EQ(u32At(block.bytes(), 0), 20u + 2 * 3192);
    EXPECT_EQ(u32At(block.bytes(), 4), 2u);
    EXPECT_EQ(u32At(block.bytes(), 8), 0x1234u);
    EXPECT_EQ(u32At(block.bytes(), 12), 0u);
    EXPECT_EQ(u32At(block.bytes(), 16), 0u);
    // The records follow the header without a gap. Offset 20 is a multiple of 4 but not of 8, so a
    // record must not gain a field that needs 8-byte alignment.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block.block().records<CUnmapDriveExecute>()), block.bytes() + 20);
}

TEST(MapDriveBlock, CountsThatDoNotFitAreRefused) {
    EXPECT_EQ(MapDriveBlock::sizeFor(1, 536), 556u);
    // A size of 0 means refused, so callers must check for it before they allocate or map
    // anything.
    EXPECT_EQ(MapDriveBlock::sizeFor(0x7FFFFFFF, 3192), 0u);
    // 2000000 times 3192 is 6384000000, more than 32 bits hold. Cut to 32 bits it would pass for a
    // size of about 2 GB that is far too small for the records.
    EXPECT_EQ(MapDriveBlockBuffer(2000000, sizeof(CMapDriveExecute), 0).size(), 0u);

    struct Case {
        uint32_t totalSize;
        uint32_t count;
        size_t available;
        bool fits;
    };
    // With records of 536 bytes, one needs 556 and two need 1092. In order: an exact fit, spare
    // room, a consistent header in too little memory, two records in a total meant for one, a huge
    // count, and a total beyond the memory at hand.
    const Case cases[] = {
        {556, 1, 556, true},   {556, 1, 4096, true},           {1092, 2, 556, false},
        {556, 2, 4096, false}, {556, 0x7FFFFFFF, 4096, false}, {8192, 1, 4096, false},
    };
    for (const Case& c : cases) {
        MapDriveBlock header;
        header.totalSize = c.totalSize;
        header.recordCount = c.count;
        EXPECT_EQ(header.fits(c.available, 536), c.fits)
            << c.totalSize << " " << c.count << " " << c.available;
    }
}

TEST(MapDriveNames, AreRandomVersionFourGuidTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const CGuidGen guid(platform::randomBytes);
        EXPECT_TRUE(drivetest::isGuidText(guid.text())) << guid.text();
        seen.insert(guid.text());
    }
    // The set drops duplicates, so 16 entries mean that no two texts were equal.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(MapDriveNames, AreEmptyWithoutRandomSource) {
    // A source that fails and a missing source end the same way, in an empty name. The hand-off
    // depends on this to stop before it creates a block.
    EXPECT_TRUE(CGuidGen([](void*, size_t) { return false; }).empty());
    EXPECT_TRUE(CGuidGen(nullptr).empty());
}

} // namespace
