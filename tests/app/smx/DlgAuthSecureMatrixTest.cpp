// test-label: unit
#include "app/smx/DlgAuthSecureMatrix.h"

#include "app/smx/CSmxClientAPI.h"
#include "app/support/HeadlessDialogs.h"
#include "fixtures/log/RecordedLogLines.h"
#include "platform/ui/ImageResources.h"
#include "platform/ui/headless/RecordingPainter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

using Operation = RecordingPainter::Operation;

// One run() plays a whole dialog session and leaves its traces in the members for the test body to
// read afterwards: buffer holds what the dialog wrote, original what it was given, painted the
// grid as first shown, and dialog the closed object. The members go in reverse order, so the
// dialog is destroyed before the buffer and the window system it was built on.
class DlgAuthSecureMatrixTest : public testing::Test {
protected:
    // Runs the dialog over record in a buffer of capacity bytes; script plays the user.
    int run(std::vector<std::string> pairs, std::function<void(DlgAuthSecureMatrix&)> script,
            size_t capacity = 512) {
        buffer = nulStrings(pairs);
        // The length is taken before the buffer grows, so the dialog gets the record's size and
        // the buffer's capacity as two figures. The 0xEE filler makes a stray write behind the
        // record show up against original.
        const int length = static_cast<int>(buffer.size());
        buffer.resize(capacity, 0xEE);
        original = buffer;
        // The dialog gets a raw pointer into buffer, so the vector must not be resized from here
        // on.
        dialog = std::make_unique<DlgAuthSecureMatrix>(gui.system, buffer.data(), length,
                                                       static_cast<int>(buffer.size()));
        // The callback holds script by reference, so it may run only while run() is active, that
        // is inside DoModal().
        gui.answer([&](Dialog& open) {
            if (open.templateId() == DlgAuthSecureMatrix::kTemplateId) {
                // Painting comes before the script, so the recorded grid does not depend on what
                // the user does.
                painted =
                    RecordingPainter::record(*open.control(DlgAuthSecureMatrix::kGrid), {0, 0, 400, 120});
                script(*dialog);
            }
        });
        return dialog->DoModal();
    }
    static std::vector<std::string> challenge(const std::string& tables,
                                              const std::string& step = "securematrix") {
        // After the leading "smx" names and values alternate, so a test can append further pairs
        // at the end.
        return {"smx",       "seed", "0123456789",    "username", "xena", "conftype", tables,
                "charCheck", "0",    "receiptnumber", "0042",     "do",   step};
    }
    std::vector<Operation> images() const {
        std::vector<Operation> found;
        for (const Operation& operation : painted)
            if (operation.kind == Operation::Kind::Image)
                found.push_back(operation);
        return found;
    }

    HeadlessDialogs gui;
    RecordedLogLines log;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> original;
    std::unique_ptr<DlgAuthSecureMatrix> dialog;
    std::vector<Operation> painted;
};

TEST_F(DlgAuthSecureMatrixTest, FiveTablesAreCorrectedToFourWithAnErrorLine) {
    EXPECT_EQ(run(challenge("5"), [](DlgAuthSecureMatrix&) {}), IDCANCEL);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Invalid Secure Matrix table num 5, correct it to 4"));
    // Four tables of 4 by 4 characters make 64, where five would have made 80.
    EXPECT_EQ(dialog->matrix().size(), 64u);
    EXPECT_EQ(images().size(), 64u);
    EXPECT_EQ(buffer, original);
}

TEST_F(DlgAuthSecureMatrixTest, ThreeTablesAreThreeBlocksSixPixelsApartWithCellsOnePixelApart) {
    run(challenge("3"), [](DlgAuthSecureMatrix&) {});
    const std::vector<Operation> cells = images();
    ASSERT_EQ(cells.size(), 48u);
    constexpr int w = image::kDigitWidth;
    constexpr int h = image::kDigitHeight;
    // Four digits with three one-pixel gaps between them.
    constexpr int table = 4 * w + 3;
    std::set<int> xs;
    std::set<int> ys;
    for (size_t i = 0; i < cells.size(); ++i) {
        // The sets fold the 48 cells into 12 distinct columns and 4 distinct rows.
        xs.insert(cells[i].area.x);
        ys.insert(cells[i].area.y);
        EXPECT_EQ(cells[i].imageId, image::kFirstDigit + (dialog->matrix()[i] - '0')) << i;
    }
    std::set<int> expectedX;
    for (int t = 0; t < 3; ++t)
        for (int c = 0; c < 4; ++c)
            expectedX.insert(t * (table + 6) + c * (w + 1));
    EXPECT_EQ(xs, expectedX);
    EXPECT_EQ(ys, (std::set<int>{0, h + 1, 2 * (h + 1), 3 * (h + 1)}));
    // Character 16 (table 1, row 0, column 0) starts the second block.
    EXPECT_EQ(cells[16].area.x, table + 6);
    EXPECT_EQ(cells[16].area.y, 0);
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted[0].kind, Operation::Kind::Fill);
    EXPECT_EQ(painted[0].area, (PixelRect{0, 0, 3 * table + 2 * 6, 4 * h + 3}));
}

TEST_F(DlgAuthSecureMatrixTest, TheLoginStepLeavesOnlyCancelWithTheFeedback) {
    std::vector<std::string> pairs = challenge("4", "login");
    // The pair goes behind "do"; the expected feedback is this message with the account name
    // added.
    pairs.insert(pairs.end(), {"message", "No more attempts."});
    run(pairs, [](DlgAuthSecureMatrix& open) {
        EXPECT_FALSE(open.enabled(DlgAuthSecureMatrix::kPassword));
        EXPECT_FALSE(open.enabled(IDOK));
        EXPECT_TRUE(open.shown(DlgAuthSecureMatrix::kFeedback));
        EXPECT_EQ(open.text(DlgAuthSecureMatrix::kFeedback), "No more attempts. Account: xena");
    });
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "SMX feedback:No more attempts. Account: xena"));
}

TEST_F(DlgAuthSecureMatrixTest, TheAnswerRecordIsByteExactAndTheDialogKeepsNoSecret) {
    ASSERT_EQ(run(challenge("3"),
                  [](DlgAuthSecureMatrix& open) {
                      open.userTypes(DlgAuthSecureMatrix::kPassword, "abc1");
                      open.userClicks(IDOK);
                  }),
              IDOK);
    CSmxClientAPI model;
    char matrix[65], hash[65];
    // The same model computes the hash from the challenge's own values, so the comparison below
    // checks the record the dialog builds and not the hash algorithm. 49 is one more than the 48
    // characters of three tables.
    ASSERT_EQ(model.genMatrix("xena", "0123456789", 3, "0", matrix, sizeof matrix), 49);
    ASSERT_EQ(model.getHash("abc1", hash, sizeof hash), 65);
    // The receipt number "0042" of the challenge comes back as "42".
    const std::vector<uint8_t> expected =
        nulStrings({"smx", "do", "securematrix", "username", "xena", "password", "abc1", "hashedpwd", hash,
                    "seed", "0123456789", "receiptnumber", "42", "conftype", "3", "whoiam", "SECUREMATRIX"});
    ASSERT_EQ(dialog->getResultLength(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + dialog->getResultLength()), expected);
    EXPECT_EQ(std::string(hash).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(dialog->text(DlgAuthSecureMatrix::kPassword), "");
}

// The challenge fits into 120 bytes, but the answer does not: counting one NUL per string, its
// strings up to the 64-digit hash already take 123. The first box asks for the password and leaves
// the dialog open, the second click ends it with IDCANCEL.
TEST_F(DlgAuthSecureMatrixTest, AnEmptyPasswordIsAskedForAndATooSmallBufferCancelsUntouched) {
    std::vector<std::string> boxes;
    EXPECT_EQ(run(
                  challenge("4"),
                  [](DlgAuthSecureMatrix& open) {
                      open.userClicks(IDOK);
                      EXPECT_TRUE(open.isOpen());
                      open.userTypes(DlgAuthSecureMatrix::kPassword, "9999");
                      open.userClicks(IDOK);
                  },
                  120),
              IDCANCEL);
    EXPECT_EQ(gui.boxTexts().size(), 2u);
    EXPECT_EQ(gui.boxTexts()[0], "You need to enter the password for SECUREMATRIX");
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(dialog->getResultLength(), 0);
}

} // namespace
