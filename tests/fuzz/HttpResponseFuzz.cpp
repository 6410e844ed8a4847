// The head of the Access Point's answer to the upgrade and of a proxy's answer to CONNECT, read
// byte by byte from a TLS connection that delivers the input with empty records in between.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "qrtp/tls/SSLSocket.h"
#include "qrtp/tunnel/HttpResponse.h"

namespace {

// Plays the TLS connection for the response reader and then checks what the reader made of the
// bytes. Since one byte is handed out per call, whatever the capacity, the position tells exactly
// how much was consumed. The input supplies the end result first, then up to 64 pause bytes, and
// the rest is the answer. That same text finally goes to the status line parser directly, whether
// or not the read succeeded.
class InputTls : public SSLSocket {
public:
    InputTls(std::vector<uint8_t> bytes, std::vector<uint8_t> pauses, int last)
        : bytes(std::move(bytes)), pauses(std::move(pauses)), last(last) {}
    int connect(const char*, uint16_t) override { return 0; }
    int close() override { return 0; }
    int send(const void*, int length) override { return length; }
    int recv(void* buffer, int capacity) override {
        FUZZ_CHECK(capacity >= 1);
        // The flag lets a pause happen once before a byte: with a pause value of 8 the first call
        // gives -2 and the second the byte. Without it the position would never move on and -2
        // would repeat forever.
        if (at < pauses.size() && pauses[at] % 4 == 0 && !paused) {
            paused = true;
            return -2;
        }
        paused = false;
        if (at == bytes.size())
            return last;
        static_cast<uint8_t*>(buffer)[0] = bytes[at++];
        return 1;
    }
    bool hasPendingData() override { return false; }
    bool isSecure() override { return true; }
    int socket() override { return -1; }

    size_t consumed() const { return at; }

private:
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pauses; // per byte: a record without data comes first when divisible by 4
    int last;
    size_t at = 0;
    bool paused = false;
};

bool isPlainLine(const std::string& line) {
    return line.size() < static_cast<size_t>(kHttpLineCapacity) &&
           line.find_first_of("\r\n") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int last = input.ConsumeBool() ? 0 : -1;
    std::vector<uint8_t> pauses = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    // Copied before the bytes are moved into the connection, because the checks below still need
    // them.
    const std::string text(bytes.begin(), bytes.end());
    InputTls tls(std::move(bytes), std::move(pauses), last);
    try {
        const HttpResponse response = readHttpResponse(&tls, -1);
        FUZZ_CHECK(response.status >= 0 && response.status <= 999);
        FUZZ_CHECK(response.status == parseHttpStatusLine(response.statusLine));
        // In "HTTP/1.1 200" the prefix fills indexes 0 to 6 and the space stands at 8.
        FUZZ_CHECK(response.statusLine.compare(0, 7, "HTTP/1.") == 0 && response.statusLine[8] == ' ' &&
                   isPlainLine(response.statusLine));
        FUZZ_CHECK(response.headers.size() <= kHttpMaxHeaderLines);
        // Counts characters without line ends, so it is a lower bound for the bytes consumed:
        // "HTTP/1.1 200 OK" and "A: b" make 19, while the head with its line ends and blank line
        // takes 25.
        size_t characters = response.statusLine.size();
        for (const std::string& header : response.headers) {
            FUZZ_CHECK(!header.empty() && isPlainLine(header));
            characters += header.size();
        }
        FUZZ_CHECK(characters - response.statusLine.size() <= kHttpMaxHeaderBytes);
        FUZZ_CHECK(characters <= tls.consumed() && tls.consumed() <= text.size());
    } catch (const Ezo& e) {
        FUZZ_CHECK(e.getCode() >= 5030003 && e.getCode() <= 5030006);
    }
    // The status line on its own, as the whole input.
    const int status = parseHttpStatusLine(text);
    // Here the text may hold line breaks or NULs and have any length; the parser must give -1 or a
    // status backed by the fixed prefix.
    FUZZ_CHECK(status == -1 ||
               (status >= 0 && status <= 999 && text.compare(0, 7, "HTTP/1.") == 0 && text[8] == ' '));
    return 0;
}
