/*
 * Checks which requests a document folder answers from disk and with what status. The test builds
 * a small tree of good documents, oversized ones, folders and files just out of reach, then asks
 * for them by configuration name or file path. A name must match exactly, and a request that would
 * step outside its folder counts as missing.
 */
#include "testap/config/ApDocumentFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using testap::ApDocumentFolder;
using Status = ApDocumentFolder::Lookup::Status;

namespace {

// Creates the parent folders as needed, and writes in binary mode so that the bytes read back are
// the ones given.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ApDocumentFolder, FindsOnlyListedDocuments) {
    const std::filesystem::path root = std::filesystem::path(std::getenv("AMBREL_ROOT")) / "ap";
    writeFile(root / "configs" / "corp.xml", "<corp/>");
    // This differs from the file above only in case, so the test needs a file system that keeps
    // such names apart.
    writeFile(root / "configs" / "Corp.xml", "<Corp/>");
    // An empty name with ".xml" added would lead to this file, and "../x" would lead to x.xml
    // below; both requests must still give Missing.
    writeFile(root / "configs" / ".xml", "<hidden/>");
    writeFile(root / "configs" / "a" / "b.xml", "<ab/>");
    writeFile(root / "x.xml", "<outside/>");
    // One byte over the limit. This file and the folder dir.xml exist but cannot be served, so
    // they give Unreadable and not Missing.
    writeFile(root / "configs" / "big.xml", std::string(ApDocumentFolder::kMaxDocument + 1, ' '));
    std::filesystem::create_directories(root / "configs" / "dir.xml");
    writeFile(root / "client.ezo", "catalogue");
    const ApDocumentFolder folder(root);

    const struct {
        const char* request;
        bool file; // a file request, else a configuration
        Status status;
        std::string bytes;
    } cases[] = {
        {"corp", false, Status::Found, "<corp/>"},
        {"Corp", false, Status::Found, "<Corp/>"},
        {"CORP", false, Status::Missing, ""},
        {"corp.xml", false, Status::Missing, ""},
        {"", false, Status::Missing, ""},
        {"../x", false, Status::Missing, ""},
        {"a/b", false, Status::Missing, ""},
        {"./corp", false, Status::Missing, ""},
        {"big", false, Status::Unreadable, ""},
        {"dir", false, Status::Unreadable, ""},
        {"/zo/client.ezo", true, Status::Found, "catalogue"},
        {"/zo/../client.ezo", true, Status::Missing, ""},
        {"client.ezo", true, Status::Missing, ""},
        {"/zo/CLIENT.ezo", true, Status::Missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const ApDocumentFolder::Lookup found =
            c.file ? folder.file(c.request) : folder.configuration(c.request);
        EXPECT_EQ(found.status, c.status);
        EXPECT_EQ(std::string(found.bytes.begin(), found.bytes.end()), c.bytes);
    }
    // The settings file is written only after the folder object was made and asked once, so a
    // later call has to notice it.
    EXPECT_EQ(folder.settingsReply().status, Status::Missing);
    writeFile(root / "settings.xml", "<settings/>");
    EXPECT_EQ(folder.settingsReply().bytes,
              (std::vector<uint8_t>{'<', 's', 'e', 't', 't', 'i', 'n', 'g', 's', '/', '>'}));
    // A root that does not exist is no error at construction or lookup; the document is simply
    // missing.
    EXPECT_EQ(ApDocumentFolder(root / "none").configuration("corp").status, Status::Missing);
}

} // namespace
