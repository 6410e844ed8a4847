// test-label: unit
// The platforms the program asks Qt to try: Wayland only where it can work, so that no start
// prints a plugin Qt cannot find.
#include "platform/ui/qt/QtBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Creates two plugin folders on disk and runs a table of displays and folder lists through
// platformList, which may put wayland first only when there is a display and a listed folder holds
// the Wayland plugin.
TEST(QtPlatformChoice, WaylandOnlyWithADisplayAndItsPlugin) {
    const fs::path root = fs::path(std::getenv("AMBREL_ROOT")) / "plugins";
    const fs::path with = root / "with";
    const fs::path without = root / "without";
    fs::create_directories(with / "platforms");
    fs::create_directories(without / "platforms");
    // An empty file is enough, since the choice goes by the plugin's file name and loads nothing.
    std::ofstream(with / "platforms" / "libqwayland-generic.so") << "";
    std::ofstream(without / "platforms" / "libqxcb.so") << "";
    // The second row shows that the plugin may be in a later folder, the fourth that a folder that
    // does not exist is passed over.
    const struct {
        const char* display;
        std::vector<std::string> folders;
        std::string expected;
    } rows[] = {
        {"wayland-0", {with.string()}, "wayland;xcb;offscreen"},
        {"wayland-0", {without.string(), with.string()}, "wayland;xcb;offscreen"},
        {"wayland-0", {without.string()}, "xcb;offscreen"},
        {"wayland-0", {(root / "missing").string()}, "xcb;offscreen"},
        {"wayland-0", {}, "xcb;offscreen"},
        {nullptr, {with.string()}, "xcb;offscreen"},
        {"", {with.string()}, "xcb;offscreen"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::ui::QtBackend::platformList(row.display, row.folders), row.expected)
            << (row.display != nullptr ? row.display : "(unset)") << " " << row.folders.size();
}

} // namespace
