#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testap {

// The documents the test Access Point serves, read from its folder at every request:
//   configs/<name>.xml  the configuration of that name (CONFIG_REQUEST 22)
//   client.ezo          the message catalogue, asked for as "/zo/client.ezo" (FILE_REQUEST 25)
//   settings.xml        optional: the answer to every settings upload (SYNC_REQUEST 80)
// A name from the client is only ever compared with the entries of a listing of the folder,
// never joined into a path, so "../x" or "a/b" names nothing.
class ApDocumentFolder {
public:
    // A document larger than this is not served (a failure, not an unknown name).
    static constexpr size_t kMaxDocument = 1u << 20;
    static constexpr const char* kCatalogueRequest = "/zo/client.ezo";

    struct Lookup {
        enum class Status { Found, Missing, Unreadable } status = Status::Missing;
        std::vector<uint8_t> bytes;
    };

    explicit ApDocumentFolder(std::filesystem::path folder) : root(std::move(folder)) {}

    Lookup configuration(const std::string& name) const;
    Lookup file(const std::string& path) const;
    Lookup settingsReply() const;
    const std::filesystem::path& folder() const { return root; }

private:
    // The regular file (or link to one) listed in folder under exactly that entry name.
    static Lookup listed(const std::filesystem::path& folder, const std::string& entry);

    std::filesystem::path root;
};

} // namespace testap
