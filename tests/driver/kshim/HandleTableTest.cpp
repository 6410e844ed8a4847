// test-label: unit
#include "driver/kshim/object/HandleTable.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/sync/KEvent.h"

#include <gtest/gtest.h>

namespace kshim::test {
namespace {

// Follows one event through two tables. Its count is 3 with the creator and both tables, 2 once
// the creator lets go, and 3 again while the looked-up pointer is held.
TEST(HandleTable, EachConnectionReferencesOnlyItsOwnHandles) {
    const long before = KObject::liveObjects();
    auto* event = new KEvent();
    HandleTable first;
    HandleTable second;
    const HANDLE handle = first.insert(event);
    EXPECT_EQ(handle, 4u);
    EXPECT_EQ(second.insert(event), 4u); // numbered per table
    EXPECT_EQ(event->referenceCount(), 3);
    ObDereferenceObject(event); // the creator's reference; the tables keep it alive

    KEvent* found = nullptr;
    {
        // Makes the first table the one in which this thread's handle lookups are resolved, until
        // the block ends.
        HandleTableScope scope(first);
        ASSERT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &found,
                                            nullptr),
                  STATUS_SUCCESS);
        EXPECT_EQ(found, event);
        EXPECT_EQ(found->referenceCount(), 3);
        // Starts as a pointer that is not null, so the check below proves that a failed lookup
        // clears it.
        KEvent* missing = reinterpret_cast<KEvent*>(1);
        EXPECT_EQ(ObReferenceObjectByHandle(handle + 4, EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                            &missing, nullptr),
                  STATUS_INVALID_HANDLE);
        EXPECT_EQ(missing, nullptr);
        FileObject* file = nullptr;
        // The handle is valid but names an event, so asking for a file must fail on the type and
        // not on the handle.
        EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, IoFileObjectType, UserMode, &file, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
    }
    KEvent* none = nullptr;
    // The handle is still open in the first table; only the scope has ended.
    EXPECT_EQ(
        ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &none, nullptr),
        STATUS_INVALID_HANDLE); // this thread has no table now

    EXPECT_EQ(first.close(handle), STATUS_SUCCESS);
    EXPECT_EQ(first.close(handle), STATUS_INVALID_HANDLE);
    // The event goes in a second time and gets 8, not the freed 4, so an old handle value cannot
    // come to mean a newer object.
    EXPECT_EQ(first.insert(found), 8u); // handles are not reused
    // Gives back the reference taken by the successful lookup. The event lives on through the
    // entries in both tables, hence one live object more than at the start.
    ObDereferenceObject(found);
    EXPECT_EQ(KObject::liveObjects(), before + 1);
}

TEST(HandleTable, ClosingTheConnectionDropsItsReferences) {
    const long before = KObject::liveObjects();
    {
        HandleTable table;
        auto* event = new KEvent();
        auto* file = new FileObject(nullptr);
        table.insert(event);
        table.insert(file);
        // From here the table holds the only references, so the objects live exactly as long as it
        // does.
        ObDereferenceObject(event);
        ObDereferenceObject(file);
        EXPECT_EQ(table.size(), 2u);
        EXPECT_EQ(KObject::liveObjects(), before + 2);
    }
    // The table's destructor released both objects, though neither handle was closed.
    EXPECT_EQ(KObject::liveObjects(), before);
}

} // namespace
} // namespace kshim::test
