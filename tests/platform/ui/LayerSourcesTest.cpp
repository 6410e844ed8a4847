// test-label: unit
#include "fixtures/SourceTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The toolkit-free layer stays free of Qt: only its qt/ folder, a target of its own, may use it.
TEST(DialogLayerSources, NoQtOutsideItsOwnFolder) {
    namespace fs = std::filesystem;
    const fs::path layer = fs::path(sourcetree::folder()) / "src/platform/ui";
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(layer); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && it->path().filename() == "qt") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        ++files;
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            const bool qtInclude = line.rfind("#include <Q", 0) == 0 || line.rfind("#include <qt", 0) == 0 ||
                                   line.rfind("#include <Qt", 0) == 0;
            EXPECT_FALSE(qtInclude) << it->path() << ": " << line;
        }
    }
    EXPECT_GT(files, 10);
}

} // namespace
