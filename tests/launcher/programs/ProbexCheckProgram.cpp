// The endpoint-check program the launcher tests start: connects to 127.0.0.1 and the port of
// "-port=", and follows a script (from "-script=PATH", else ProbexWindows.script beside the
// program, else the usual exchange). One command a line:
//   transcript PATH   later lines of what happened go to PATH (argv and open descriptors first)
//   connect           connect to the launcher's port (exit 4 when refused)
//   send TYPE [TEXT]  one frame; TEXT is the rest of the line, "\n" and "\xHH" unescaped
//   long TYPE N       one frame with a body of N bytes 'x'
//   split N           the next frame leaves as its first N bytes, then the rest
//   header TYPE LEN [TEXT]  a header claiming LEN bytes and TEXT after it, nothing more
//   raw TEXT          the bytes of TEXT, no frame around them
//   usual             the usual exchange: asks for the policy, the challenge and the user agent,
//                     sends the result "result=passed" and waits for the end
//   expect TYPE       read one frame into the transcript; exit 3 when its type differs
//   wait              read frames into the transcript until the connection ends
//   close             close the connection
//   linger MS         stay MS milliseconds without doing anything
//   exit CODE         end at once
// Ends with 0 when the script ran through; a send that fails is noted and the script goes on.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::FILE* transcript = nullptr;
int connection = -1;
size_t splitAt = 0;

void note(const std::string& line) {
    if (transcript != nullptr) {
        std::fprintf(transcript, "%s\n", line.c_str());
        std::fflush(transcript);
    }
}

std::string openDescriptors() {
    std::string list;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return "?";
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(folder))
            continue;
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            target[0] = '?';
        list += " " + name + "=" + target;
    }
    closedir(folder);
    return list;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string header(uint16_t type, uint32_t length) {
    return {static_cast<char>(type >> 8),    static_cast<char>(type),        static_cast<char>(length >> 24),
            static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length)};
}

void sendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            note("send failed");
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

void sendFrame(const std::string& bytes) {
    if (splitAt > 0 && splitAt < bytes.size()) {
        sendAll(bytes.substr(0, splitAt));
        sendAll(bytes.substr(splitAt));
    } else {
        sendAll(bytes);
    }
    splitAt = 0;
}

bool receiveAll(char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(connection, into + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The next frame's type, -1 when the connection ended; noted as "got TYPE LENGTH BODY".
int receiveFrame() {
    unsigned char head[6];
    if (!receiveAll(reinterpret_cast<char*>(head), 6)) {
        note("closed");
        return -1;
    }
    const int type = head[0] << 8 | head[1];
    const uint32_t length = static_cast<uint32_t>(head[2]) << 24 | head[3] << 16 | head[4] << 8 | head[5];
    std::string body(length, '\0');
    if (!receiveAll(body.data(), length)) {
        note("closed");
        return -1;
    }
    note("got " + std::to_string(type) + " " + std::to_string(length) + " " + body);
    return type;
}

void connectTo(int port) {
    connection = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Each piece of a split frame leaves on its own.
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        note("connect failed");
        std::exit(4);
    }
    note("connected");
}

const char* kUsualExchange = "usual\n";
const char* kUsualCommands = "connect\nsend 2\nexpect 1\nsend 4\nexpect 3\nsend 18\nexpect 17\n"
                             "send 5 result=passed\nwait\n";

std::string scriptText(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return kUsualExchange;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    const std::string descriptors = openDescriptors();
    int port = -1;
    std::string scriptPath =
        std::string(argv[0]).substr(0, std::string(argv[0]).find_last_of('/') + 1) + "ProbexWindows.script";
    std::string arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        arguments += (i > 0 ? " " : "") + argument;
        if (argument.rfind("-port=", 0) == 0)
            port = std::atoi(argument.c_str() + 6);
        else if (argument.rfind("-script=", 0) == 0)
            scriptPath = argument.substr(8);
    }
    std::string text = scriptText(scriptPath);
    for (size_t usual = text.find("usual\n"); usual != std::string::npos; usual = text.find("usual\n"))
        text.replace(usual, 6, kUsualCommands);
    std::istringstream script(text);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        if (command == "transcript") {
            words >> rest;
            transcript = std::fopen(rest.c_str(), "a");
            note("argv " + arguments);
            note("fds" + descriptors);
        } else if (command == "connect") {
            connectTo(port);
        } else if (command == "send" || command == "header") {
            unsigned type = 0;
            uint32_t length = 0;
            words >> type;
            if (command == "header")
                words >> length;
            std::getline(words >> std::ws, rest);
            const std::string body = unescape(rest);
            sendFrame(header(static_cast<uint16_t>(type), command == "header" ? length : body.size()) + body);
        } else if (command == "raw") {
            std::getline(words >> std::ws, rest);
            sendAll(unescape(rest));
        } else if (command == "long") {
            unsigned type = 0;
            size_t size = 0;
            words >> type >> size;
            sendFrame(header(static_cast<uint16_t>(type), static_cast<uint32_t>(size)) +
                      std::string(size, 'x'));
        } else if (command == "split") {
            words >> splitAt;
        } else if (command == "expect") {
            int type = 0;
            words >> type;
            if (receiveFrame() != type)
                return 3;
        } else if (command == "wait") {
            while (receiveFrame() >= 0) {
            }
        } else if (command == "close") {
            ::close(connection);
            connection = -1;
        } else if (command == "linger") {
            int ms = 0;
            words >> ms;
            poll(nullptr, 0, ms);
        } else if (command == "exit") {
            int code = 0;
            words >> code;
            note("exit " + std::to_string(code));
            std::_Exit(code);
        }
    }
    note("done");
    return 0;
}
