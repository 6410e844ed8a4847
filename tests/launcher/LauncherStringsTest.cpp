// The launcher's message box texts come from the program's string table.
#include "launcher/LauncherStrings.h"

#include <gtest/gtest.h>

namespace {

// Looks up launcher strings by id and pins the exact wording of six of them, while three more only
// have to have some text. The id 20010 has to give an empty string. Each failed expectation prints
// the id, because the loops would otherwise not show which entry broke.
TEST(LauncherStringsTest, EveryIdHasTheTableText) {
    const struct {
        unsigned id;
        const char* text;
    } cases[] = {
        {launcher::kStringCaption, "Client Scan Information"},
        {launcher::kStringChecksumFetchFailed, "Failed to get checksum of ProbexWindows.exe from server"},
        {launcher::kStringLocalChecksumFailed, "Failed to calculate checksum of local ProbexWindows.exe"},
        {launcher::kStringDownloadFailed, "Failed to download ProbexWindows.exe from server"},
        {launcher::kStringExtractFailed, "Failed to extract downloaded ProbexWindows"},
        {launcher::kStringProgramNotRunning, "Probex loader scan status: ProbexWindows.exe not running"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(launcher::launcherString(entry.id), entry.text) << entry.id;
    for (unsigned id :
         {launcher::kStringBindFailed, launcher::kStringResultNotSent, launcher::kStringProgramRunning})
        EXPECT_FALSE(launcher::launcherString(id).empty()) << id;
    EXPECT_EQ(launcher::launcherString(20010), "");
}

} // namespace
