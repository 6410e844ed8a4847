#pragma once

// The demo's world for a program test: python's web server serving a file, testap with a login
// over the demo's configuration (its tunnel on a free port), the client's trust in testap's
// authority, and the demo's answers file; ambrel programs started in it end as the end of the
// desktop session ends them.
#include "app/application/Ambrel.h"
#include "app/program/AmbrelProcess.h"
#include "app/program/DemoAccessPoint.h"
#include "app/program/ProgramTestFiles.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/peers/FolderHttpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace programtest {

inline constexpr const char* kLoaded = "Loaded Configuration";
// testap let a login through.
inline constexpr const char* kLoginPassed = "login step 1 on channel";

// A file whose every byte value shows up, so that a transfer that changed one byte fails.
inline std::string binaryFile() {
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return bytes;
}

class DemoTestBed : public testing::Test {
protected:
    void SetUp() override {
        root = fs::path(std::getenv("AMBREL_ROOT"));
        fs::create_directories(root / "site");
        writeFile(root / "site" / "file.bin", served);
        web = std::make_unique<FolderHttpServer>((root / "site").string());
        ASSERT_TRUE(web->started());
        tunnelPort = endtoend::freeTcpPort("127.0.0.1");
        ap = std::make_unique<DemoAccessPoint>(root / "testap", resourcePort(), tunnelPort);
        ASSERT_TRUE(ap->start()) << ap->log();
        ASSERT_TRUE(endtoend::EndToEndClient::trust(ap->caFile()));
        answers = (root / "answers.txt").string();
        fs::copy_file(sourcetree::folder() + "/data/demo/answers.txt", answers);
        ASSERT_EQ(chmod(answers.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (HasFailure() && ap)
            std::cerr << "--- testap's log:\n" << ap->log();
    }

    // Where testap relays the tunnel's connections.
    virtual uint16_t resourcePort() const { return web->getPort(); }
    std::string link() const { return "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/demo"; }
    std::unique_ptr<AmbrelProcess> loaded() {
        auto program =
            std::make_unique<AmbrelProcess>(std::vector<std::string>{"-dontwarnonlink", link()}, answers);
        EXPECT_TRUE(program->started());
        EXPECT_TRUE(program->waitFor(kLoaded)) << program->log();
        return program;
    }
    // Ends the program as the end of the desktop session does; its exit code.
    static int endSession(AmbrelProcess& program, int signal = SIGTERM) {
        program.signal(signal);
        return program.exitCode(Ambrel::kShutDownBoundMs + 10000);
    }

    const std::string served = binaryFile();
    fs::path root;
    std::unique_ptr<FolderHttpServer> web;
    uint16_t tunnelPort = 0;
    std::unique_ptr<DemoAccessPoint> ap;
    std::string answers;
};

} // namespace programtest
