// test-label: root
// A proxy configuration script is anyone's code: a set-group-id program runs it without its group.
#include "platform/proxy/ProxyScriptRunner.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Named: test files of one program share a translation unit.
namespace proxyscriptsetgroupid {

constexpr gid_t kSetGroupIdGroup = 4248;

std::string textOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every name's "address" is the real and effective group of the script's process, which waits for
// the answer meanwhile: the other child of the process that runs the script.
class ScriptGroups : public platform::ProxyScriptCallbacks {
public:
    bool isResolvable(const std::string&) override { return true; }
    bool resolveHostName(const std::string&, std::string& address) override {
        const std::string runner = std::to_string(getppid());
        std::istringstream children(textOf("/proc/" + runner + "/task/" + runner + "/children"));
        for (int pid = 0; children >> pid;) {
            if (pid == getpid())
                continue;
            std::istringstream status(textOf("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                std::istringstream fields(line);
                std::string name;
                std::string real;
                std::string effective;
                if (fields >> name >> real >> effective && name == "Gid:")
                    address = real + " " + effective;
            }
        }
        return !address.empty();
    }
    bool getIPAddress(std::string& address) override {
        address = "127.0.0.1";
        return true;
    }
    bool isInNet(const std::string&, const std::string&, const std::string&) override { return false; }
};

TEST(ProxyScriptSetGroupId, TheScriptRunsWithoutTheProgramsGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: takes another effective group";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // As the set-group-id program: real group 0, effective another.
        if (setgroups(0, nullptr) != 0 || setresgid(0, kSetGroupIdGroup, kSetGroupIdGroup) != 0)
            _exit(1);
        ScriptGroups groups;
        platform::ProxyScriptRunner runner(groups);
        std::string answer;
        runner.findProxyForUrl("function FindProxyForURL(url, host) { return 'PROXY ' + dnsResolve(host); }",
                               "http://a.test/", "a.test", answer);
        (void)!write(ends[1], answer.data(), answer.size());
        _exit(0);
    }
    close(ends[1]);
    std::string answer;
    char block[256];
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;)
        answer.append(block, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(answer, "PROXY 0 0");
}

} // namespace proxyscriptsetgroupid
