/*
 * Turns the UTF-16 names of a drive mapping into checked parts: a remote name into host, share and
 * folder, a local name into its letter. Parsing refuses whatever could change the meaning of the
 * path that pathInNetwork later joins with '/'.
 */
#include "platform/drives/NetworkDriveName.h"

#include "platform/system/Text.h"

#include <vector>

namespace platform {
namespace {

bool acceptablePart(const std::string& part) {
    if (part.empty() || part == "." || part == "..")
        return false;
    for (const unsigned char c : part) {
        // The unsigned type matters: the bytes of a UTF-8 character are 0x80 or more and would be
        // negative in a signed char, so below 0x20.
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    }
    return true;
}

} // namespace

std::string NetworkShareName::pathInNetwork() const {
    std::string path = host + "/" + share;
    if (!folder.empty())
        path += "/" + folder;
    return path;
}

std::optional<NetworkShareName> NetworkShareName::parse(std::u16string_view remoteName) {
    if (remoteName.size() < 2 || remoteName[0] != u'\\' || remoteName[1] != u'\\')
        return std::nullopt;
    const std::optional<std::string> text = utf16ToAnsi(remoteName.substr(2));
    if (!text)
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text->find('\\', start);
        // For "\\srv\data\a\b" the parts are srv, data, a and b, which gives the folder "a/b". An
        // empty part is kept here, so "\\srv\" and "\\srv\data\\a" are refused below.
        parts.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // "\\host\share\" names the share itself.
    if (parts.size() > 2 && parts.back().empty())
        parts.pop_back();
    if (parts.size() < 2)
        return std::nullopt;
    NetworkShareName name;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!acceptablePart(parts[i]))
            return std::nullopt;
        if (i == 0)
            name.host = parts[i];
        else if (i == 1)
            name.share = parts[i];
        else
            name.folder += (name.folder.empty() ? "" : "/") + parts[i];
    }
    return name;
}

std::optional<char> driveLetterOf(std::u16string_view localName) {
    if (localName.size() != 2 || localName[1] != u':')
        return std::nullopt;
    const char16_t letter = localName[0];
    // For 'p' this is 15 + 'A', which is 'P'.
    if (letter >= u'a' && letter <= u'z')
        return static_cast<char>(letter - u'a' + 'A');
    if (letter >= u'A' && letter <= u'Z')
        return static_cast<char>(letter);
    return std::nullopt;
}

} // namespace platform
