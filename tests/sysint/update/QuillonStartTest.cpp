// test-label: unit
// A stopped service's start, when the system cannot raise the rights: a missing elevation helper and
// a refusal are each told to the user with the command an administrator runs, and a missing helper is
// never logged as a refusal.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/FakeUpdateSystem.h"
#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/log/RecordedLogLines.h"
#include "sysint/update/UpdateHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QuillonStartTest, AMissingElevationHelperIsToldApartFromARefusal) {
    const std::string program = "/opt/ambrel dir/quillon";
    const struct {
        int result;
        const char* logged;
        std::vector<std::string> asked;
    } table[] = {
        {UpdateHelper::kNoElevationHelper,
         "Could not start Quillon: no elevation helper (pkexec) is installed",
         {"start",
          "failed: The Quillon service could not be started: this system has no pkexec to ask for the "
          "administrator's rights. An administrator can start it with:\n\n    sudo \"" +
              program + "\" --service-start"}},
        {UpdateHelper::kAccessDenied,
         "Could not start Quillon: the administrator's rights were not granted",
         {"start", "failed: The Quillon service could not be started: the administrator's rights were not "
                   "granted (the "
                   "prompt was dismissed, or nobody could grant them). An administrator can start it "
                   "with:\n\n    sudo \"" +
                       program + "\" --service-start"}},
    };
    for (const auto& row : table) {
        FakeUpdateSystem system;
        system.installed = true;
        system.location = "\"" + program + "\" -extra";
        system.startResult = row.result;
        FakeUpdatePrompts prompts;
        UpdateOptions options;
        options.prompts = &prompts;
        RecordedLogLines log;
        EXPECT_FALSE(QuillonUpdate(options).QuillonStart());
        ASSERT_EQ(system.starts.size(), 1u);
        EXPECT_EQ(system.starts[0].verb, "runas");
        EXPECT_EQ(prompts.asked, row.asked) << row.result;
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, row.logged)) << log.all();
        // Neither the old word for every refusal nor another step's name.
        EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "User Cancelled")) << log.all();
        EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "installer")) << log.all();
    }
}

} // namespace
