/*
 * Finds the served documents by walking a directory and comparing entry names. The three public
 * lookups each choose a folder and one entry name and leave the search, the checks and the reading
 * to one shared helper. No state is kept between calls, so a file changed on disk shows in the
 * next answer.
 */
#include "testap/config/ApDocumentFolder.h"

#include "base/log/Logger.h"

#include <fstream>
#include <system_error>

namespace testap {

ApDocumentFolder::Lookup ApDocumentFolder::configuration(const std::string& name) const {
    if (name.empty())
        return {};
    return listed(root / "configs", name + ".xml");
}

ApDocumentFolder::Lookup ApDocumentFolder::file(const std::string& path) const {
    if (path != kCatalogueRequest)
        return {};
    return listed(root, "client.ezo");
}

ApDocumentFolder::Lookup ApDocumentFolder::settingsReply() const {
    return listed(root, "settings.xml");
}

ApDocumentFolder::Lookup ApDocumentFolder::listed(const std::filesystem::path& folder,
                                                  const std::string& entry) {
    std::error_code error;
    // A folder that cannot be opened sets error, the loop is skipped and the answer is Missing, as
    // for an unknown name.
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path().filename().string() != entry)
            continue;
        Lookup found;
        // Set before the checks, so that each early return below reports a failure of an existing
        // entry, not an unknown name.
        found.status = Lookup::Status::Unreadable;
        std::error_code kind;
        const uintmax_t size = it->file_size(kind);
        // Both queries follow links: a dangling link or a folder named "x.xml" ends here.
        if (kind || !it->is_regular_file(kind)) {
            LOG_WARNING("testap: %s is not a readable file", it->path().c_str());
            return found;
        }
        if (size > kMaxDocument) {
            LOG_WARNING("testap: %s holds more than %zu bytes; not served", it->path().c_str(), kMaxDocument);
            return found;
        }
        std::ifstream in(it->path(), std::ios::binary);
        found.bytes.resize(static_cast<size_t>(size));
        // A file that shrank since its size was taken fails here; an empty one reads zero bytes
        // and is Found.
        if (!in.read(reinterpret_cast<char*>(found.bytes.data()), static_cast<std::streamsize>(size))) {
            LOG_WARNING("testap: cannot read %s", it->path().c_str());
            found.bytes.clear();
            return found;
        }
        found.status = Lookup::Status::Found;
        return found;
    }
    return {};
}

} // namespace testap
