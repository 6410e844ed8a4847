// What the terminal of a copy whose command-line links all failed hears of the links another copy
// handed it: the failure first, then each handed-over link that loaded, whichever came first.
#include "app/startup/HandedOverNotice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HandedOverNotice, TheFailureComesFirstThenEachLoadedLink) {
    const struct {
        const char* what;
        std::vector<std::string> events; // "failed", or the name of a handed-over link that loaded
        std::vector<std::string> told;
    } rows[] = {
        {"loaded after the failure", {"failed", "demo"}, {"failure", "demo"}},
        {"loaded before the failure", {"demo", "lab", "failed"}, {"failure", "demo", "lab"}},
        {"before and after", {"demo", "failed", "lab"}, {"failure", "demo", "lab"}},
        {"the failure is said once", {"failed", "failed", "demo"}, {"failure", "demo"}},
        {"the command line's own link loaded: nothing to say", {"demo", "lab"}, {}},
        {"nothing handed over loaded yet", {"failed"}, {"failure"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> told;
        HandedOverNotice notice([&told] { told.push_back("failure"); },
                                [&told](const std::string& host, uint16_t port, const std::string& conf) {
                                    EXPECT_EQ(host, "ap.example");
                                    EXPECT_EQ(port, 8443);
                                    told.push_back(conf);
                                });
        for (const std::string& event : row.events) {
            if (event == "failed")
                notice.commandLineFailed();
            else
                notice.handedOverLoaded("ap.example", 8443, event);
        }
        EXPECT_EQ(told, row.told) << row.what;
    }
}

} // namespace
