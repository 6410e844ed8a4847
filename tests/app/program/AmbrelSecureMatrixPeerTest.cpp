// test-label: peer
// A SecureMatrix login end to end: the ambrel program (headless, its answers file typing the user
// name and the password read off the matrix) loads a configuration from testap, which asks for the
// ".THSMX" mechanism and sends a SecureMatrix challenge. testap lets the load through only when the
// answer's hash equals the one an independent python model computes for that password.
#include "app/program/DemoTestBed.h"
#include "app/smx/SmxConstants.h"
#include "fixtures/process/ProgramOutput.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace programtest;

constexpr const char* kUser = "xena";
constexpr const char* kSeed = "0123456789";
constexpr const char* kPassword = "1234";

// The python model's hash of kPassword for the challenge (three tables, case flag 0).
std::string modelHash() {
    std::istringstream lines(
        programOutput({"python3", sourcetree::folder() + "/tests/app/smx/smx_model.py", smx::kSeedSuffix,
                       smx::kHashSeparator, kUser, kSeed, "3", "0", kPassword}));
    std::string line;
    for (int i = 0; i < 4; ++i)
        std::getline(lines, line);
    return line;
}

class AmbrelSecureMatrixPeer : public DemoTestBed {
protected:
    // testap expecting the model's hash of kPassword, and the program typing typed as the password.
    std::unique_ptr<AmbrelProcess> start(const std::string& typed) {
        const std::string hash = modelHash();
        EXPECT_EQ(hash.size(), 64u);
        smx = std::make_unique<DemoAccessPoint>(
            root / "testap-smx", web->getPort(), tunnelPort,
            std::vector<std::string>{"--securematrix", std::string(kUser) + "," + kSeed + ",3,0," + hash});
        EXPECT_TRUE(smx->start()) << smx->log();
        EXPECT_TRUE(endtoend::EndToEndClient::trust(smx->caFile()));
        writeFile(answers, std::string("dialog 203\nset 201 ") + kUser + "\nclick 1\ndialog 242\nset 1060 " +
                               typed + "\nclick 1\n");
        EXPECT_EQ(chmod(answers.c_str(), 0600), 0);
        auto program = std::make_unique<AmbrelProcess>(
            std::vector<std::string>{"-dontwarnonlink",
                                     "qrtp://127.0.0.1:" + std::to_string(smx->port()) + "/demo"},
            answers);
        EXPECT_TRUE(program->started());
        return program;
    }

    std::unique_ptr<DemoAccessPoint> smx;
};

TEST_F(AmbrelSecureMatrixPeer, TheMatrixAnswerPassesTestapsCheckAndTheLoadCompletes) {
    std::unique_ptr<AmbrelProcess> program = start(kPassword);
    EXPECT_TRUE(program->waitFor(kLoaded)) << program->log() << smx->log();
    // testap wrote the line before it sent the configuration, but its log reaches the test through
    // a pipe and a reader thread, which a loaded machine may hold back behind the program's.
    EXPECT_TRUE(smx->waitFor("login step 2 on channel")) << smx->log();
    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelSecureMatrixPeer, AnotherPasswordsHashIsRefusedAndNothingLoads) {
    std::unique_ptr<AmbrelProcess> program = start("9999");
    EXPECT_TRUE(smx->waitFor("refused")) << smx->log();
    EXPECT_EQ(smx->count("login step 2 on channel"), 0u);
    EXPECT_EQ(program->count(kLoaded), 0u);
    endSession(*program);
}

} // namespace
