#include "sysint/update/UpdateVault.h"

#include "base/log/Logger.h"
#include "base/system/FileUtilities.h"
#include "base/text/Base64.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlNode.h"
#include "sysint/http/DownloadHelper.h"
#include "sysint/update/UpdateSettings.h"
#include "sysint/update/UpdateSystem.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

namespace {

// An answer larger than this is no vault.
constexpr std::uint64_t kMaxVaultBytes = 1024 * 1024;

void readAttribute(VaultEntry& entry, const XmlAttr& attribute) {
    if (strcasecmp(attribute.name.c_str(), "name") == 0) {
        // A name that does not fit is left empty rather than cut into another file's name.
        entry.name[0] = '\0';
        if (attribute.value.size() < sizeof entry.name)
            std::memcpy(entry.name, attribute.value.c_str(), attribute.value.size() + 1);
    } else if (strcasecmp(attribute.name.c_str(), "checksum") == 0) {
        // Only a text of exactly one digest counts; anything else leaves the entry without one.
        uint8_t scratch[64];
        const int decoded = base64Decode(attribute.value.c_str(), scratch, sizeof scratch);
        entry.flags &= static_cast<uint16_t>(~VaultEntry::kChecksumRead);
        if (decoded == static_cast<int>(sizeof entry.md5)) {
            std::memcpy(entry.md5, scratch, sizeof entry.md5);
            entry.flags |= VaultEntry::kChecksumRead;
        }
    }
}

// Puts an entry for an element with attributes at the front of the list; false when memory ran out.
bool addEntry(const XmlNode& node, VaultEntry** list) {
    const std::vector<XmlAttr*> attributes = node.findAttributes("file");
    if (attributes.empty())
        return true;
    auto* entry = new (std::nothrow) VaultEntry;
    if (entry == nullptr) {
        LOG_ERROR("Could not allocate memory for vault");
        return false;
    }
    for (const XmlAttr* attribute : attributes)
        readAttribute(*entry, *attribute);
    entry->next = *list;
    *list = entry;
    return true;
}

} // namespace

bool UpdateVault::ServerSet() {
    if (!UpdateSettings::getAutoUpdateServer().empty())
        return true;
    static std::once_flag told;
    std::call_once(told, [] { LOG_INFO("No update server is set: updates are not looked for"); });
    return false;
}

int UpdateVault::GetUpdateVault(const char* paths[], int count, VaultEntry** list) {
    if (!ServerSet())
        return 0;
    const std::string server = UpdateSettings::getAutoUpdateServer();
    DownloadContext* context = nullptr;
    if (DownloadHelper(&context, server.c_str(), 0) != 0) {
        LOG_ERROR("Could not create download context");
        return 0;
    }
    int result = 0;
    if (DownloadChecksum(context, paths, static_cast<unsigned>(count > 0 ? count : 0),
                         UpdateSystem::current().connectTimeoutSeconds()) != 1)
        LOG_ERROR("Could not download checksum entries");
    else if (CreateVaultFromFile(context->tempFile.c_str(), list) != 1)
        LOG_ERROR("Could not parse the checksum file");
    else
        result = 1;
    if (!context->tempFile.empty())
        ::unlink(context->tempFile.c_str());
    DownloadHelperFree(&context);
    return result;
}

int UpdateVault::CreateVaultFromFile(const char* path, VaultEntry** list) {
    std::ifstream in;
    if (path == nullptr || list == nullptr || !openFileForReading(in, path) ||
        getFileSize(path) > kMaxVaultBytes)
        return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* at = text.c_str();
    for (;;) {
        XmlNode node;
        const char* next = node.load(at, nullptr);
        if (next == nullptr)
            return 1;
        if (!addEntry(node, list))
            return 0;
        // A closing tag at the top closes nothing, and the reader stays on it: it ends the
        // document here, or the loop would never end.
        if (next[0] == '<' && next[1] == '/')
            return 1;
        at = next;
    }
}

VaultEntry* UpdateVault::FindVaultEntry(VaultEntry* list, const char* name) {
    if (name == nullptr)
        return nullptr;
    for (VaultEntry* entry = list; entry != nullptr; entry = entry->next) {
        if (strcasecmp(entry->name, name) == 0)
            return (entry->flags & VaultEntry::kChecksumRead) != 0 ? entry : nullptr;
    }
    return nullptr;
}

void UpdateVault::FreeVault(VaultEntry** list) {
    if (list == nullptr)
        return;
    while (*list != nullptr) {
        VaultEntry* next = (*list)->next;
        delete *list;
        *list = next;
    }
}
