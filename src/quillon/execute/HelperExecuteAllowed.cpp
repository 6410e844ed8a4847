#include "quillon/execute/HelperExecuteAllowed.h"

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "quillon/core/QuillonFiles.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/util/QuillonSettings.h"

#include <cstdlib>
#include <memory>

using namespace platform;

namespace {

// An administrator's list is short; a value beyond this is refused whole rather than read in part.
constexpr uint32_t kLargestList = 64 * 1024;

std::string readList() {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, KEY_READ, &key) != kRegSuccess)
        return std::string();
    std::string list;
    uint32_t type = 0;
    uint32_t size = 0;
    if (regQueryValue(key, HELPER_EXECUTE_ALLOWED_VALUE, &type, nullptr, &size) == kRegSuccess &&
        type == REG_MULTI_SZ && size <= kLargestList) {
        list.resize(size);
        if (regQueryValue(key, HELPER_EXECUTE_ALLOWED_VALUE, &type, list.data(), &size) != kRegSuccess)
            size = 0;
        list.resize(size);
    }
    regCloseKey(key);
    return list;
}

// A path reached through a symbolic link, "." or "..": what was listed would not be what runs once
// a link changes. A program that is not there is left to fail its start.
bool isIndirect(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved != nullptr && path != resolved.get();
}

// The installed client program's own update, as the program asks for it. That program puts nothing
// in place before the update key's signature holds over a copy of root's own, so it needs no entry
// of the administrator's; it runs only while it and its folder are root's and nobody else's to write.
std::vector<std::string> clientUpdateCommand() {
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(quillon_settings().clientProgram.c_str(), nullptr), &std::free);
    std::string why;
    if (resolved == nullptr || !quillon_check_root_file(resolved.get(), &why))
        return {};
    return {resolved.get(), "-postupgrade3", resolved.get(), "*", "*"};
}

} // namespace

std::vector<std::vector<std::string>> helper_execute_allowed_commands() {
    std::vector<std::vector<std::string>> commands;
    const std::string list = readList();
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        std::vector<std::string> words = splitCommandLine(std::string_view(list).substr(start, end - start));
        if (!words.empty())
            commands.push_back(std::move(words));
        start = end + 1;
    }
    return commands;
}

bool helper_execute_matches(const std::vector<std::string>& pattern,
                            const std::vector<std::string>& arguments) {
    if (pattern.empty() || pattern.size() != arguments.size() || pattern.front() != arguments.front())
        return false;
    for (size_t i = 1; i < pattern.size(); ++i) {
        if (pattern[i] != "*" && pattern[i] != arguments[i])
            return false;
    }
    return true;
}

bool helper_execute_allowed(const std::vector<std::string>& arguments, std::string* why) {
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/') {
        *why = "PROGRAM NOT GIVEN BY ITS ABSOLUTE PATH";
        return false;
    }
    bool listed = helper_execute_matches(clientUpdateCommand(), arguments);
    for (const std::vector<std::string>& pattern : helper_execute_allowed_commands())
        listed = listed || helper_execute_matches(pattern, arguments);
    if (!listed) {
        *why = "NOT LISTED BY THE ADMINISTRATOR";
        return false;
    }
    if (isIndirect(arguments.front())) {
        *why = "PROGRAM PATH NOT CANONICAL";
        return false;
    }
    return true;
}
