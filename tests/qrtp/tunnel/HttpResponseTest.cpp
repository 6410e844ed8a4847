// Reading HTTP response heads byte by byte from a plain socket or a TLS socket.
#include "qrtp/tunnel/HttpResponse.h"
#include "base/ezo/Ezo.h"
#include "qrtp/tls/SSLSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

namespace {

// A plain socket whose peer has sent text and then closed.
class SentText {
public:
    // The whole text is written before anyone reads, so it has to fit into the socket pair's
    // buffer; a longer one would block here for good.
    explicit SentText(const std::string& text) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // With the writing end closed, a reader gets the text and then end of stream. Left open, a
        // head without its empty line would keep the reader waiting instead of ending in an error.
        close(ends[1]);
    }
    ~SentText() { close(ends[0]); }
    int socket() const { return ends[0]; }

private:
    int ends[2] = {-1, -1};
};

// A TLS socket that hands out its bytes one call at a time, with records without application
// data (-2) between them, then a final result (and, for -1, the error behind it).
class ScriptedTls : public SSLSocket {
public:
    ScriptedTls(std::string bytes, int last, uint32_t lastError = 0)
        : bytes(std::move(bytes)), last(last), lastError(lastError) {}
    int connect(const char*, uint16_t) override { return 0; }
    int close() override { return 0; }
    int send(const void*, int length) override { return length; }
    // Whatever size the caller asks for, at most one byte is handed out per call.
    int recv(void* buffer, int) override {
        // The flag starts false, so the first call and every second one after it give -2: "HT"
        // arrives as -2, H, -2, T. The final result too has a -2 before it.
        if ((toggle = !toggle))
            return -2;
        // The position stays at the end from here on, so a caller that keeps reading gets the same
        // final result again.
        if (at == bytes.size())
            return last;
        static_cast<char*>(buffer)[0] = bytes[at++];
        return 1;
    }
    bool hasPendingData() override { return false; }
    uint32_t receiveError() const override { return lastError; }
    bool isSecure() override { return true; }
    int socket() override { return -1; }

private:
    std::string bytes;
    int last;
    uint32_t lastError;
    size_t at = 0;
    bool toggle = false;
};

// Gives the code of the Ezo thrown while reading one line, or 0 when the line was read; the line
// itself is dropped. Callers pass either a TLS socket with -1, or nullptr with a plain socket.
uint32_t lineErrorOf(SSLSocket* tls, int plainSocket) {
    try {
        readHttpLine(tls, plainSocket);
    } catch (const Ezo& error) {
        return error.getCode();
    }
    return 0;
}

// The same for a whole response head over a plain socket: 0 means that the head was read up to its
// empty line.
uint32_t errorOf(const std::string& text) {
    SentText sent(text);
    try {
        readHttpResponse(nullptr, sent.socket());
    } catch (const Ezo& error) {
        return error.getCode();
    }
    return 0;
}

TEST(HttpResponse, ReadsStatusAndHeadersUpToTheEmptyLine) {
    SentText sent(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nContent-Length: 3\r\n"
        "\r\nabc");
    const HttpResponse response = readHttpResponse(nullptr, sent.socket());
    EXPECT_EQ(response.status, 407);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_EQ(response.headers, (std::list<std::string>{"Proxy-Authenticate: NTLM", "Content-Length: 3"}));
    // The body is left unread.
    char rest[4] = {};
    // Room for four bytes and exactly three read: the reader stopped right behind the empty line.
    // Had it fetched ahead in larger pieces, part of "abc" would be gone from the socket.
    EXPECT_EQ(read(sent.socket(), rest, sizeof(rest)), 3);
}

// The shortest valid line is eight characters of version, a blank and three digits, 12 in all; a
// reason text after the digits may be missing.
TEST(HttpResponse, StatusLineRules) {
    struct Case {
        const char* line;
        int status; // -1 malformed
    } cases[] = {
        {"HTTP/1.0 200 Connection established", 200},
        {"HTTP/1.1 101", 101},   // exactly 12 characters
        {"HTTP/1.1 10", -1},     // 11
        {"HTTP/1.2 200 OK", -1}, // eighth character neither 1 nor 0
        {"HTTP/2.0 200 OK", -1},
        {"http/1.1 200 OK", -1},
        {"HTTP/1.1 2x0 OK", -1},
        {"HTTP/1.1101 Switching", -1}, // no blank after the version
        {"HTTP/1.1\t101 Switching", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseHttpStatusLine(c.line), c.status) << c.line;
    // The parser answers a malformed line with -1, while the reader turns the same line into an
    // exception.
    EXPECT_EQ(errorOf("HTTP/1.2 200 OK\r\n\r\n"), 5030006u);
}

TEST(HttpResponse, LinesEndAtNewlineAndDropCarriageReturns) {
    // The first line ends in a bare newline, the second has a carriage return in its middle as
    // well as at its end, and the last newline alone makes the empty line that closes the head.
    SentText sent("HTTP/1.0 200 OK\nA:\r b\r\n\n");
    const HttpResponse response = readHttpResponse(nullptr, sent.socket());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, std::list<std::string>{"A: b"});
}

TEST(HttpResponse, LineLengthLimitAndEndOfStream) {
    // 511 characters are the most a line may hold. The carriage return behind them does not count,
    // as the first case shows; one more character gives 5030003.
    const std::string longest(511, 'h');
    SentText fits("HTTP/1.1 200 OK\r\n" + longest + "\r\n\r\n");
    EXPECT_EQ(readHttpResponse(nullptr, fits.socket()).headers.front(), longest);
    EXPECT_EQ(errorOf("HTTP/1.1 200 OK\r\n" + longest + "h\r\n\r\n"), 5030003u);
    // The stream ends after a complete header line but before the empty line, which is an error of
    // its own and not a short head. A stream without a single byte ends the same way.
    EXPECT_EQ(errorOf("HTTP/1.1 200 OK\r\nA: b\r\n"), 5030004u);
    EXPECT_EQ(errorOf(""), 5030004u);
}

TEST(HttpResponse, HeaderLinesAreBoundedInNumberAndSize) {
    const std::string longest(kHttpLineCapacity - 1, 'h');
    // The division rounds down, so this many longest lines stay within the byte bound and one more
    // goes past it. The last case tests that bound only while longLines is below
    // kHttpMaxHeaderLines.
    const size_t longLines = kHttpMaxHeaderBytes / longest.size();
    const struct {
        size_t lines;
        std::string line;
        uint32_t error; // 0: read
    } cases[] = {
        {kHttpMaxHeaderLines, "A: b", 0},
        {kHttpMaxHeaderLines + 1, "A: b", 5030006},
        {longLines, longest, 0},
        {longLines + 1, longest, 5030006},
    };
    for (const auto& c : cases) {
        std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\n";
        for (size_t i = 0; i < c.lines; ++i)
            head += c.line + "\r\n";
        SCOPED_TRACE(testing::Message() << c.lines << " lines of " << c.line.size());
        // The added empty line completes the head, so an error can only come from the bounds. The
        // status line is not counted: the first case sends it on top of the full number of header
        // lines.
        EXPECT_EQ(errorOf(head + "\r\n"), c.error);
    }
}

TEST(HttpResponse, TlsSocketRetriesRecordsWithoutDataAndReportsErrors) {
    ScriptedTls good("HTTP/1.1 101 Switching Protocols\r\nUpgrade: QRTP/1.1\r\n\r\n", 0);
    // The plain socket is -1, so the bytes can only have come through the TLS socket.
    const HttpResponse response = readHttpResponse(&good, -1);
    EXPECT_EQ(response.status, 101);
    EXPECT_EQ(response.headers, std::list<std::string>{"Upgrade: QRTP/1.1"});

    // The text has no line end, so the -1 arrives in the middle of the line; the error behind it
    // is 0 here, which is reported as a plain read error.
    ScriptedTls failing("HTTP/1.1 101 Switching", -1);
    EXPECT_EQ(lineErrorOf(&failing, -1), 5030005u);
}

// A time-out is said as one, whichever socket it came from; other errors stay read errors.
TEST(HttpResponse, AReceiveTimeOutIsReportedAsATimeOut) {
    const struct {
        uint32_t socketError;
        uint32_t expected;
    } cases[] = {
        {10060, 5030183}, // timed out
        {10035, 5030183}, // a blocking socket's "would block" after its time-out
        {10054, 5030005},
        {0, 5030005},
    };
    for (const auto& c : cases) {
        // Ten characters come first, so the failure always hits a line already begun.
        ScriptedTls tls("HTTP/1.1 1", -1, c.socketError);
        EXPECT_EQ(lineErrorOf(&tls, -1), c.expected) << c.socketError;
    }

    // A plain socket (the proxy's) whose peer stays silent past the receive time-out.
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // 20000 microseconds, so the silent peer costs the test 20 ms.
    const timeval limit{0, 20000};
    ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    // These bytes hold no line end, so the reader takes them and then waits for more. The peer's
    // end stays open until after the check; closed earlier, it would give end of stream instead of
    // a time-out.
    ASSERT_EQ(write(ends[1], "HTTP/1.0 2", 10), 10);
    EXPECT_EQ(lineErrorOf(nullptr, ends[0]), 5030183u);
    close(ends[0]);
    close(ends[1]);
}

} // namespace
