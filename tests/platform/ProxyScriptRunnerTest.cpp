// test-label: unit
// Proxy configuration scripts run by the sandboxed runner: the helper functions and callbacks a
// script sees, what it does not see, scripts that fail, loop or eat memory (all "no answer"), and
// the answers compared with an outside PAC engine (libpacparser) where it is installed.
#include "platform/ProxyScriptRunner.h"
#include "platform/ProxyHostLookup.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Names resolve from a table; numeric hosts are themselves.
class TableCallbacks : public platform::ProxyScriptCallbacks {
public:
    // With a fixed table the results do not depend on the name service of the machine running the
    // test.
    std::map<std::string, std::string> names = {{"ap.corp", "10.1.2.3"}, {"intranet", "192.168.5.5"}};

    bool isResolvable(const std::string& host) override {
        std::string unused;
        // Uses the lookup itself, so the two callbacks cannot disagree about a host.
        return resolveHostName(host, unused);
    }
    bool resolveHostName(const std::string& host, std::string& address) override {
        uint32_t numeric = 0;
        // Numeric hosts are handed back as written. For an unknown name the result is false and
        // address stays untouched.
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
        // A made-up address, so that myIpAddress has the same answer on every machine.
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
    // The String call is needed because the runner accepts only a string as answer. It turns true
    // into "true" and null into "null", so results of any type can be compared as text.
    return "function FindProxyForURL(url, host) { return String(" + expression + "); }";
}

class ProxyScript : public testing::Test {
protected:
    bool run(const std::string& script, std::string& answer, int timeLimitMs = 30000) {
        // Each run has a runner of its own, so globals left by one script cannot reach the next.
        // The long default limit is meant not to matter except in tests that shorten it.
        platform::ProxyScriptRunner runner(callbacks, timeLimitMs);
        return runner.findProxyForUrl(script, "https://ap.corp/", "ap.corp", answer);
    }
    std::string evaluate(const std::string& expression) {
        std::string answer;
        // A failed run is reported with its expression but does not stop the test, so the
        // remaining cases are still tried.
        EXPECT_TRUE(run(returning(expression), answer)) << expression;
        return answer;
    }

    TableCallbacks callbacks;
};

struct HelperCase {
    const char* expression;
    // The text String makes of the result: "null" stands for the script's null, not for a string
    // the helper returned.
    const char* value;
};

TEST_F(ProxyScript, HelperFunctionsAndCallbacks) {
    // Some values need a calculation: dnsDomainLevels counts dots, so a.b.c gives 2, and
    // convert_addr gives 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060. In shExpMatch only the
    // star and the question mark are special; dots, brackets and plus signs stand for themselves.
    // The unknown host in isInNet is tested with an all-zero mask, which would match any address,
    // so false can only come from the failed lookup.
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
    // The date and time cases either span the whole range, such as SUN to SAT, or lie in the past,
    // such as 1995 to 1996, so their results do not depend on when the test runs.
    for (const HelperCase& c : cases)
        EXPECT_EQ(evaluate(c.expression), c.value) << c.expression;
}

TEST_F(ProxyScript, SeesNothingButTheLanguageAndTheHelpers) {
    for (const char* name : {"Duktape", "require", "print", "readFile", "load", "XMLHttpRequest", "process",
                             "module", "exports", "console", "fetch", "importScripts", "system", "os"})
        EXPECT_EQ(evaluate(std::string("typeof ") + name), "undefined") << name;
}

struct FailureCase {
    const char* what;
    std::string script;
};

TEST_F(ProxyScript, AScriptThatFailsGivesNoAnswer) {
    // In "throws at load" the function declaration is hoisted, so FindProxyForURL exists in spite
    // of the error; the failed load alone must prevent an answer. The memory case doubles its
    // string in each round and keeps all of them, so about thirty rounds would need more than a
    // gibibyte.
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
        // Starts with an old text to show that a failed run empties the answer and does not leave
        // the previous one in place.
        std::string answer = "stale";
        EXPECT_FALSE(run(c.script, answer)) << c.what;
        EXPECT_EQ(answer, "") << c.what;
    }
    std::string answer;
    // Joining an array of n empty elements gives n - 1 separators. Here that is 1023 characters,
    // exactly the limit, while the 1025 elements in the table give 1024 and are refused.
    EXPECT_TRUE(run(returning("new Array(1024).join('x')"), answer));
    EXPECT_EQ(answer.size(), platform::ProxyScriptRunner::kAnswerLimit);
}

TEST_F(ProxyScript, AScriptThatLoopsForEverIsStoppedAtTheTimeLimit) {
    std::string answer;
    // The limit has to hold in the call of FindProxyForURL and also, in the next line, while the
    // script is being loaded, before any function could be called.
    EXPECT_FALSE(run("function FindProxyForURL(url, host) { for (;;) {} }", answer, 200));
    EXPECT_FALSE(run("for (;;) {}", answer, 200));
    // Asking for lookups without end is stopped the same way.
    EXPECT_FALSE(run("function FindProxyForURL(url, host) { for (;;) dnsResolve('ap.corp'); }", answer, 200));
}

// libpacparser's four entry points, loaded when the library is there.
struct PacParser {
    // Runs before the constructor's body, which relies on the handle. RTLD_LOCAL keeps the
    // library's symbols from serving other libraries in the test program.
    void* library = dlopen("libpacparser.so.1", RTLD_NOW | RTLD_LOCAL);
    int (*init)() = nullptr;
    int (*parse)(const char*) = nullptr;
    char* (*find)(const char*, const char*) = nullptr;
    void (*cleanup)() = nullptr;

    PacParser() {
        // Without the library all four pointers stay null and usable gives false. The same happens
        // when the library lacks one of the symbols, because dlsym then returns null.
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
    // Must be true before answer is called, which uses the pointers without checking them.
    bool usable() const { return init && parse && find && cleanup; }

    // Its answer, "" when it has none. The library keeps what it answered for its own life, so it
    // runs in a child of its own, which takes that memory with it.
    std::string answer(const std::string& script, const std::string& url, const std::string& host) {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return "";
        const pid_t pid = ::fork();
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // flushes output buffers copied by the fork. Either would repeat work that belongs to the
        // parent.
        if (pid == 0) {
            ::close(pipe[0]);
            // Stays null when the engine fails to start or rejects the script. Nothing is written
            // then, and the parent gets an empty text.
            const char* found = nullptr;
            if (init() == 1 && parse(script.c_str()) == 1)
                found = find(url.c_str(), host.c_str());
            // Sends the characters without the terminating zero; the parent recognises the end by
            // the closed pipe.
            if (found != nullptr && ::write(pipe[1], found, std::strlen(found)) < 0)
                ::_exit(2);
            ::_exit(0);
        }
        ::close(pipe[1]);
        std::string text;
        char buffer[256];
        ssize_t got;
        // The read returns 0 only when no write end is open any more, which is why the parent
        // closed its own copy first. The buffer has no terminating zero, so the text is appended
        // by count.
        while ((got = ::read(pipe[0], buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(pipe[0]);
        // The child is collected only after the pipe has been emptied; waiting first could block
        // both sides if the child filled the pipe.
        int status = 0;
        ::waitpid(pid, &status, 0);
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
        // Every path through the script returns a text, so an empty one means the outside engine
        // failed and there is nothing to compare with.
        ASSERT_NE(expected, "") << url;
        platform::ProxyScriptRunner runner(callbacks, 30000);
        std::string answer;
        ASSERT_TRUE(runner.findProxyForUrl(script, url, host, answer)) << url;
        EXPECT_EQ(answer, expected) << url;
    }
}

} // namespace
