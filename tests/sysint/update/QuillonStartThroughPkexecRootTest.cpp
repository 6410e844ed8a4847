// test-label: root
// A stopped service started at the user's word, end to end: the real quillon installed through the
// services module (in the test's own network namespace), and its own "--service-start" run by a
// stand-in pkexec that, like the real one, serves only a caller that is still there. A dismissed or
// refused prompt leaves the service stopped and tells the user what an administrator runs.
#include "sysint/update/QuillonUpdate.h"

#include "fixtures/fakes/UpdateStandIns.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/StandInPkexec.h"
#include "platform/process/Identity.h"
#include "quillon/support/InstalledQuillon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillonstartthroughpkexec {

class QuillonStartThroughPkexecRoot : public InstalledQuillonTest {
protected:
    void SetUp() override {
        InstalledQuillonTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(run({installed, "--service-install"}), 0);
        // A user without the rights, so that the start goes through pkexec.
        platform::IdentityOverride identity;
        identity.administrator = false;
        platform::setIdentityOverride(identity);
    }
    void TearDown() override {
        platform::clearIdentityOverride();
        InstalledQuillonTest::TearDown();
    }
};

TEST_F(QuillonStartThroughPkexecRoot, TheServiceStartsWhenPkexecRunsItsCommand) {
    const std::string refused =
        "failed: The Quillon service could not be started: the administrator's rights "
        "were not granted (the prompt was dismissed, or nobody could grant them). An "
        "administrator can start it with:\n\n    sudo \"" +
        installed + "\" --service-start";
    const struct {
        StandInPkexec::Answer answer;
        bool started;
        const char* logged;
        std::vector<std::string> asked;
    } table[] = {
        {StandInPkexec::Answer::Dismiss, false, "was dismissed", {"start", refused}},
        {StandInPkexec::Answer::Refuse, false, "pkexec refused to run", {"start", refused}},
        {StandInPkexec::Answer::Run, true, "Successfully started Quillon", {"start"}},
    };
    StandInPkexec pkexec(root + "/bin");
    std::string calls;
    for (const auto& row : table) {
        pkexec.answer(row.answer);
        FakeUpdatePrompts prompts;
        UpdateOptions options;
        options.prompts = &prompts;
        RecordedLogLines log;

        EXPECT_EQ(QuillonUpdate(options).QuillonStart(), row.started);

        EXPECT_EQ(prompts.asked, row.asked);
        EXPECT_TRUE(log.has(row.started ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR, row.logged)) << log.all();
        EXPECT_EQ(serviceStatus().state,
                  row.started ? platform::ServiceState::Running : platform::ServiceState::Stopped);
        calls += installed + "\n--service-start\n--\n";
    }
    EXPECT_EQ(pkexec.calls(), calls);
    EXPECT_EQ(pkexec.refusals(), "");
}

} // namespace quillonstartthroughpkexec
