// test-label: unit
#include "platform/ui/ProgramIcons.h"
#include "platform/ui/UiConstants.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::ui;

// Checks the pictures built into the program: the ids come in a fixed order, each one gives a
// complete SVG document, and an unknown id gives an empty view.
TEST(ProgramIcons, TheProgramCarriesItsFourPictures) {
    EXPECT_EQ(programIconIds(),
              (std::vector<int>{icon::kProgram, icon::kAlert, icon::kConnectionLost, icon::kInformation}));
    for (int id : programIconIds()) {
        const std::string_view svg = programIconSvg(id);
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << id;
        EXPECT_NE(svg.find("</svg>"), std::string_view::npos) << id;
    }
    EXPECT_TRUE(programIconSvg(4711).empty());
}

} // namespace
