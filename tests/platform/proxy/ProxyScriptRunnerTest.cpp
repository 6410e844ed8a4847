// test-label: unit
// Proxy configuration scripts run by the sandboxed runner: the helper functions and callbacks a
// script sees, what it does not see, scripts that fail, loop or eat memory (all "no answer"), and
// the answers compared with an outside PAC engine (libpacparser) where it is installed.
#include "platform/proxy/ProxyScriptRunner.h"
#include "platform/proxy/ProxyHostLookup.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Names resolve from a table; numeric hosts are themselves.
class TableCallbacks : public platform::ProxyScriptCallbacks {
public:
    std::map<std::string, std::string> names = {{"ap.corp", "10.1.2.3"}, {"intranet", "192.168.5.5"}};

    // Goes through the virtual resolveHostName, so a derived class that changes lookups changes
    // this answer too.
    bool isResolvable(const std::string& host) override {
        std::string unused;
        return resolveHostName(host, unused);
    }
    bool resolveHostName(const std::string& host, std::string& address) override {
        uint32_t numeric = 0;
        if (platform::inetAddr(host, numeric)) {
            address = host;
            return true;
        }
        const auto found = names.find(host);
        if (found == names.end())
            return false;
        address = found->second;
        return true;
    }
    bool getIPAddress(std::string& address) override {
        // A fixed address makes myIpAddress() give the same result on every machine.
        address = "10.9.8.7";
        return true;
    }
    bool isInNet(const std::string& address, const std::string& destination,
                 const std::string& mask) override {
        uint32_t a = 0, d = 0, m = 0;
        return platform::inetAddr(address, a) && platform::inetAddr(destination, d) &&
               platform::inetAddr(mask, m) && (a & m) == d;
    }
};

std::string returning(const std::string& expression) {
    // String() is needed because a script whose function returns anything but a string gives no
    // answer. It turns 0 into "0" and null into "null", which is how the tables spell their
    // expected values.
    return "function FindProxyForURL(url, host) { return String(" + expression + "); }";
}

class ProxyScript : public testing::Test {
protected:
    bool run(const std::string& script, std::string& answer, int timeLimitMs = 30000) {
        // Each call builds a new runner, and the default limit of 30 seconds is long enough to
        // stay out of the way of tests that are not about time.
        platform::ProxyScriptRunner runner(callbacks, timeLimitMs);
        return runner.findProxyForUrl(script, "https://ap.corp/", "ap.corp", answer);
    }
    std::string evaluate(const std::string& expression) {
        std::string answer;
        // A failed run is recorded but does not stop the test, so the remaining rows of a table
        // are still checked.
        EXPECT_TRUE(run(returning(expression), answer)) << expression;
        return answer;
    }

    TableCallbacks callbacks;
};

struct HelperCase {
    const char* expression;
    const char* value;
};

// The rows on days, hours and dates cover a whole week, day or year, or years long past, so their
// result does not depend on when the test runs. In shExpMatch only * and ? are wildcards: 'a.c'
// does not match 'abc', and brackets and plus signs stand for themselves.
TEST_F(ProxyScript, HelperFunctionsAndCallbacks) {
    const HelperCase cases[] = {
        {"url + '|' + host", "https://ap.corp/|ap.corp"},
        {"isPlainHostName('www')", "true"},
        {"isPlainHostName('www.corp')", "false"},
        {"dnsDomainIs('www.corp.example', '.corp.example')", "true"},
        {"dnsDomainIs('www.CORP.example', '.corp.example')", "true"},
        {"dnsDomainIs('www', '.corp.example')", "false"},
        {"localHostOrDomainIs('www', 'www.corp.example')", "true"},
        {"localHostOrDomainIs('www.corp.example', 'www.corp.example')", "true"},
        {"localHostOrDomainIs('www.other.example', 'www.corp.example')", "false"},
        {"dnsDomainLevels('www')", "0"},
        {"dnsDomainLevels('a.b.c')", "2"},
        {"shExpMatch('http://a.corp/x', '*.corp/*')", "true"},
        {"shExpMatch('a.b', 'a?b')", "true"},
        {"shExpMatch('axxb', 'a?b')", "false"},
        {"shExpMatch('abc', 'a.c')", "false"},
        {"shExpMatch('a(b)+c', 'a(b)+c')", "true"},
        {"dnsResolve('ap.corp')", "10.1.2.3"},
        {"dnsResolve('nowhere.example')", "null"},
        {"isResolvable('intranet')", "true"},
        {"isResolvable('nowhere.example')", "false"},
        {"myIpAddress()", "10.9.8.7"},
        {"isInNet('ap.corp', '10.1.0.0', '255.255.0.0')", "true"},
        {"isInNet('10.1.2.3', '10.2.0.0', '255.255.0.0')", "false"},
        {"isInNet('nowhere.example', '0.0.0.0', '0.0.0.0')", "false"},
        {"convert_addr('1.2.3.4')", "16909060"},
        {"weekdayRange('SUN', 'SAT')", "true"},
        {"weekdayRange('XYZ')", "false"},
        {"timeRange(0, 23)", "true"},
        {"timeRange(0, 0, 0, 23, 59, 59, 'GMT')", "true"},
        {"dateRange('JAN', 'DEC')", "true"},
        {"dateRange(1, 31)", "true"},
        {"dateRange(1995, 1996)", "false"},
        {"dateRange(1, 'JAN', 2000, 31, 'DEC', 9999)", "true"},
        {"typeof alert", "function"},
    };
    for (const HelperCase& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.value) << c.expression;
}

TEST_F(ProxyScript, SeesNothingButTheLanguageAndTheHelpers) {
    // typeof gives "undefined" for an undeclared name instead of throwing, so each of these
    // scripts still returns an answer that can be compared.
    for (const char* name : {"Duktape", "require", "print", "readFile", "load", "XMLHttpRequest", "process",
                             "module", "exports", "console", "fetch", "importScripts", "system", "os"})
        EXPECT_EQ(evaluate(std::string("typeof ") + name), "undefined") << name;
}

struct FailureCase {
    const char* what;
    // A std::string and not a pointer, because one row is built by returning() and must own its
    // text.
    std::string script;
};

TEST_F(ProxyScript, AScriptThatFailsGivesNoAnswer) {
    // In "throws at load" the function declaration is hoisted, so FindProxyForURL already exists
    // when the script throws; the run must fail all the same. "eats memory" doubles its string on
    // each pass and keeps every copy, so it has no natural end.
    const FailureCase cases[] = {
        {"syntax error", "function FindProxyForURL(url, host) { return 'DIRECT' "},
        {"throws", "function FindProxyForURL(url, host) { throw new Error('no'); }"},
        {"throws at load", "throw 1; function FindProxyForURL(url, host) { return 'DIRECT'; }"},
        {"no function", "var FindProxyForURL = 'PROXY p:80';"},
        {"missing", "function findProxy(url, host) { return 'PROXY p:80'; }"},
        {"number", "function FindProxyForURL(url, host) { return 80; }"},
        {"undefined", "function FindProxyForURL(url, host) {}"},
        {"too long", returning("new Array(1025).join('x')")},
        {"eats memory",
         "function FindProxyForURL(url, host) { var a = [], s = 'x'; for (;;) a.push(s += s); }"},
        {"engine object", "function FindProxyForURL(url, host) { return Duktape.version; }"},
    };
    for (const FailureCase& c : cases) {
        // The old text shows that a failed run empties the answer and does not merely leave it
        // alone.
        std::string answer = "stale";
        EXPECT_FALSE(run(c.script, answer)) << c.what;
        EXPECT_EQ(answer, "") << c.what;
    }
    std::string answer;
    // Joining an array of n empty items gives n - 1 separators. So 1024 items make 1023
    // characters, exactly the limit, while the 1025 in the table above make 1024 and are refused.
    EXPECT_TRUE(run(returning("new Array(1024).join('x')"), answer));
    EXPECT_EQ(answer.size(), platform::ProxyScriptRunner::kAnswerLimit);
}

TEST_F(ProxyScript, AScriptThatLoopsForEverIsStoppedAtTheTimeLimit) {
    std::string answer;
    EXPECT_FALSE(run("function FindProxyForURL(url, host) { for (;;) {} }", answer, 200));
    // This loop runs while the script is being loaded, before any function could be called, so the
    // limit has to cover loading as well.
    EXPECT_FALSE(run("for (;;) {}", answer, 200));
    // Asking for lookups without end is stopped the same way.
    EXPECT_FALSE(run("function FindProxyForURL(url, host) { for (;;) dnsResolve('ap.corp'); }", answer, 200));
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = readdir(proc)) {
        // Entries that are not processes, such as "self", become 0 here and are dropped by the
        // candidate > 0 check below.
        const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name stands in brackets and may itself contain blanks or brackets, so
        // parsing starts after the last one: "42 (a) b) S 7" gives state S and parent 7. A process
        // that ended in the meantime leaves the text empty and is skipped.
        const size_t close = text.rfind(')');
        char state = 0;
        int parent = 0;
        if (candidate > 0 && close != std::string::npos &&
            std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            found.push_back(candidate);
    }
    closedir(proc);
    return found;
}

// Whether the process holds a descriptor whose target starts with prefix.
bool holds(pid_t pid, const std::string& prefix) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    // False also covers a process that has ended or whose descriptors may not be listed.
    if (fds == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        // readlink writes no terminating zero. The cleared buffer and the byte held back supply
        // it, and a target cut short still serves for comparing a prefix.
        char target[256] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind(prefix, 0) == 0)
            found = true;
    }
    closedir(fds);
    return found;
}

// Lookups that hang on a resolver that never answers (a UDP socket nobody reads), and one that
// looks at what the processes serving the script hold.
class SlowWorldCallbacks : public TableCallbacks {
public:
    // Far longer than the limit used in the test below, so a lookup that is not cut off cannot
    // finish in time by chance.
    static constexpr int kSilenceMs = 20000;
    // Taken when the object is built, so it names the test process even if a lookup were to run in
    // a child of it.
    pid_t runner = getpid();
    std::string marker;

    bool resolveHostName(const std::string& host, std::string& address) override {
        if (host == "silent.example")
            return askSilentResolver();
        if (host == "inspect.children") {
            // The finding travels back as if it were an address: the script returns it from
            // dnsResolve, and the test reads it as the answer.
            address = "clean";
            for (const pid_t child : childrenOf(runner))
                if (holds(child, marker))
                    address = "leaked by " + std::to_string(child);
            return true;
        }
        return TableCallbacks::resolveHostName(host, address);
    }

private:
    bool askSilentResolver() {
        const int resolver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0, so the kernel picks a free one; getsockname then writes it into
        // address, where sendto needs it.
        bind(resolver, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(resolver, reinterpret_cast<sockaddr*>(&address), &length);
        sendto(client, "?", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd answer{client, POLLIN, 0};
        // The datagram stays unread in the resolver's queue, so nothing arrives and poll lasts its
        // full time unless the process is stopped first.
        poll(&answer, 1, kSilenceMs);
        close(client);
        close(resolver);
        return false;
    }
};

TEST(ProxyScriptLimit, CoversTheScriptAndTheLookupsMadeForIt) {
    constexpr int kLimitMs = 1000;
    // The first script spends its time in the engine, the other two inside a lookup. isInNet
    // belongs here because it has to resolve the name before it can compare networks.
    const char* scripts[] = {
        "function FindProxyForURL(url, host) { for (;;) {} }",
        "function FindProxyForURL(url, host) { return dnsResolve('silent.example'); }",
        "function FindProxyForURL(url, host) { return isInNet('silent.example', '10.0.0.0', '255.0.0.0'); }",
    };
    SlowWorldCallbacks callbacks;
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        platform::ProxyScriptRunner runner(callbacks, kLimitMs);
        std::string answer;
        // The steady clock is not moved by changes to the system time, which could otherwise
        // distort the measured span.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runner.findProxyForUrl(script, "https://ap.corp/", "ap.corp", answer));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Generous for a loaded machine, yet a limit overrun twice over fails.
        EXPECT_LT(took.count(), 2 * kLimitMs);
    }
}

TEST(ProxyScriptChildren, HoldNoneOfTheParentsDescriptors) {
    SlowWorldCallbacks callbacks;
    callbacks.marker = "/memfd:ambrel-parent-marker";
    // Without the close-on-exec flag the descriptor would survive both fork and exec, so a child
    // lacks it only if it was closed on purpose.
    const int marker = memfd_create("ambrel-parent-marker", 0);
    ASSERT_GE(marker, 0);
    // Shows that holds() can find the marker at all; otherwise "clean" below would prove nothing.
    ASSERT_TRUE(holds(getpid(), callbacks.marker));
    platform::ProxyScriptRunner runner(callbacks, 30000);
    std::string answer;
    // The children are inspected from within a lookup, because that is when the processes serving
    // the script are sure to be running.
    EXPECT_TRUE(runner.findProxyForUrl(returning("dnsResolve('inspect.children')"), "https://ap.corp/",
                                       "ap.corp", answer));
    EXPECT_EQ(answer, "clean");
    close(marker);
}

// libpacparser's four entry points, loaded when the library is there.
struct PacParser {
    // The member initializers run before the constructor body, so with no library the four
    // pointers stay null and usable() returns false.
    void* library = dlopen("libpacparser.so.1", RTLD_NOW | RTLD_LOCAL);
    int (*init)() = nullptr;
    int (*parse)(const char*) = nullptr;
    char* (*find)(const char*, const char*) = nullptr;
    void (*cleanup)() = nullptr;

    PacParser() {
        if (library == nullptr)
            return;
        init = reinterpret_cast<int (*)()>(dlsym(library, "pacparser_init"));
        parse = reinterpret_cast<int (*)(const char*)>(dlsym(library, "pacparser_parse_pac_string"));
        find = reinterpret_cast<char* (*)(const char*, const char*)>(dlsym(library, "pacparser_find_proxy"));
        cleanup = reinterpret_cast<void (*)()>(dlsym(library, "pacparser_cleanup"));
    }
    ~PacParser() {
        if (library != nullptr)
            dlclose(library);
    }
    // Has to be checked before answer(), which calls through the pointers without looking at them.
    bool usable() const { return init && parse && find && cleanup; }

    // Its answer, "" when it has none. The library keeps what it answered for its own life, so it
    // runs in a child of its own, which takes that memory with it.
    std::string answer(const std::string& script, const std::string& url, const std::string& host) {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return "";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe[0]);
            const char* found = nullptr;
            // find is reached only when both earlier steps return 1; otherwise found stays null,
            // the child writes nothing and the caller gets "".
            if (init() == 1 && parse(script.c_str()) == 1)
                found = find(url.c_str(), host.c_str());
            if (found != nullptr && ::write(pipe[1], found, std::strlen(found)) < 0)
                ::_exit(2);
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string text;
        char buffer[256];
        ssize_t got;
        // Ends when the last write end is closed, which is why the parent closed its own copy
        // first. Reading before waitpid also keeps a child with a long answer from blocking on a
        // full pipe.
        while ((got = ::read(pipe[0], buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status is not looked at, so a child that failed early is known only by its
        // empty text.
        return text;
    }
};

TEST_F(ProxyScript, AnswersAgreeWithAnOutsideEngine) {
    PacParser pacparser;
    if (!pacparser.usable())
        GTEST_SKIP() << "libpacparser is not installed";
    // Only helpers that need no name lookup, so both engines see the same world.
    const std::string script = R"js(
function FindProxyForURL(url, host) {
    if (isPlainHostName(host) || dnsDomainIs(host, '.local.example'))
        return 'DIRECT';
    if (shExpMatch(host, '*.vpn*') || localHostOrDomainIs(host, 'ap.corp.example'))
        return 'PROXY vpn-proxy:3128';
    if (isInNet(host, '10.0.0.0', '255.0.0.0'))
        return 'PROXY ten:8080; DIRECT';
    if (dnsDomainLevels(host) > 3)
        return 'SOCKS s:1080; PROXY deep:80';
    if (shExpMatch(url, 'https://*/secure/*'))
        return 'PROXY secure:443';
    return 'PROXY default:80';
})js";
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"https://intranet/", "intranet"},
        {"https://a.local.example/", "a.local.example"},
        {"https://x.myvpn1.example/", "x.myvpn1.example"},
        {"https://ap/", "ap"},
        {"https://ap.corp.example/", "ap.corp.example"},
        {"https://10.1.2.3/", "10.1.2.3"},
        {"https://11.1.2.3/", "11.1.2.3"},
        {"https://a.b.c.d.e/", "a.b.c.d.e"},
        {"https://site.example/secure/x", "site.example"},
        {"https://site.example/", "site.example"},
    };
    for (const auto& [url, host] : requests) {
        const std::string expected = pacparser.answer(script, url, host);
        // An empty text means that the outside engine failed, so it must not be taken as the value
        // to agree with.
        ASSERT_NE(expected, "") << url;
        platform::ProxyScriptRunner runner(callbacks, 30000);
        std::string answer;
        ASSERT_TRUE(runner.findProxyForUrl(script, url, host, answer)) << url;
        EXPECT_EQ(answer, expected) << url;
    }
}

} // namespace
