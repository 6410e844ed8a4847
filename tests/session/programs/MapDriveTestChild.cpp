// The drive-mapping child that the hand-off tests start in place of the desktop application's
// "-mapdrive"/"-unmapdrive" mode: the real child side over scripted network-drive calls. By the
// share's last part: "busy" (letter in use), "badpass" (1326), "secure" (only CORP\alice with
// "s3cret"), "whoami" (the access name is the uid the child runs as), "hang" (prints "ready" and
// waits like an open credential prompt); any other share maps to its letter, or "Z:". Cancelling
// "X:" gives 2250 (not connected).
#include "session/drives/MapDriveChild.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr WindowHandle kChildWindow = 0x7e57;
constexpr int kLongestHangMs = 60000;

bool endsWith(const char16_t* text, std::u16string_view tail) {
    const std::u16string_view whole = text != nullptr ? text : u"";
    return whole.size() >= tail.size() && whole.substr(whole.size() - tail.size()) == tail;
}

uint32_t answer(char16_t* accessName, uint32_t* accessNameSize, std::u16string_view name) {
    if (name.size() >= *accessNameSize)
        return 234; // ERROR_MORE_DATA
    std::copy(name.begin(), name.end(), accessName);
    accessName[name.size()] = u'\0';
    return 0;
}

uint32_t useConnection(void*, const platform::NetResource& resource, const char16_t* password,
                       const char16_t* user, uint32_t, char16_t* accessName, uint32_t* accessNameSize,
                       uint32_t*) {
    const char16_t* share = resource.remoteName;
    if (endsWith(share, u"\\hang")) {
        (void)!write(STDOUT_FILENO, "ready\n", 6);
        poll(nullptr, 0, kLongestHangMs);
        return 1223; // ERROR_CANCELLED
    }
    if (endsWith(share, u"\\busy") && resource.localName != nullptr)
        return 85;
    if (endsWith(share, u"\\badpass"))
        return 1326;
    if (endsWith(share, u"\\secure") &&
        (user == nullptr || password == nullptr || std::u16string_view(user) != u"CORP\\alice" ||
         std::u16string_view(password) != u"s3cret"))
        return 86;
    if (endsWith(share, u"\\whoami")) {
        const std::string uid = std::to_string(getuid());
        return answer(accessName, accessNameSize, std::u16string(uid.begin(), uid.end()));
    }
    return answer(accessName, accessNameSize, resource.localName != nullptr ? resource.localName : u"Z:");
}

uint32_t cancelConnection(const char16_t* name, uint32_t, bool) {
    return std::u16string_view(name) == u"X:" ? 2250 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto request = MapDriveChild::fromArguments(arguments);
    if (!request)
        return 2;
    NetworkDriveCalls calls;
    calls.useConnection = useConnection;
    calls.cancelConnection = cancelConnection;
    return MapDriveChild(calls, kChildWindow).run(*request) ? 0 : 1;
}
