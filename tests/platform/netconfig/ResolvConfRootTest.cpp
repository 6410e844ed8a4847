// test-label: root
// A resolver file mounted on its own, as containers have it: a rename cannot replace it, so the
// edit is written into the file where it is.
#include "platform/netconfig/ResolvConf.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string resolvConfText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResolvConfRoot, FileMountedOnItsOwnIsEditedInPlace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    ScopedAmbrelRoot root;
    const std::string mounted = root.path() + "/resolv.conf";
    const std::string source = root.path() + "/container-resolv.conf";
    std::ofstream(mounted) << "nameserver 10.0.0.1\n";
    std::ofstream(source) << "nameserver 10.0.0.2\nsearch corp.test\n";

    // The mount lives in a namespace of the child's own, so nothing outside sees it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool mountedAlone = unshare(CLONE_NEWNS) == 0 &&
                                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                  mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mountedAlone)
            _exit(2);
        platform::ResolvConf file(mounted);
        _exit(file.putSearchFirst("lab.test") && file.searchList().front() == "lab.test" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The edit went into the mounted file itself.
    EXPECT_EQ(resolvConfText(source), "nameserver 10.0.0.2\nsearch lab.test corp.test\n");
    EXPECT_EQ(resolvConfText(mounted), "nameserver 10.0.0.1\n");
}

} // namespace
