// test-label: unit
#include "app/dialogs/login/DlgAuthSecureMatrix.h"

#include "app/support/HeadlessDialogs.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Opens the matrix dialog on a valid record and expects a single notice, a cancelled result of
// length zero and an unchanged record, with no scripted user involved.
TEST(DlgAuthSecureMatrixTest, TellsTheUserItIsNotSupportedAndCancels) {
    HeadlessDialogs gui;
    std::vector<uint8_t> record = nulStrings({"matrix", "whoiam", "SECUREMATRIX"});
    const std::vector<uint8_t> original = record;
    DlgAuthSecureMatrix dialog(gui.system, record.data(), static_cast<int>(record.size()),
                               static_cast<int>(record.size()));
    dialog.setServer("ap.example");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.getResultLength(), 0);
    EXPECT_EQ(record, original);
    const std::vector<HeadlessBackend::ShownBox> boxes = gui.backend.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].request.text, "Not supported in this version");
    // The flags can also carry icon and other bits, so the mask leaves just the button type to
    // compare.
    EXPECT_EQ(boxes[0].request.flags & MB_TYPEMASK, MB_OK);
}

} // namespace
