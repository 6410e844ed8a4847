#pragma once

#include <string>

// A new program's signature file, fetched from the update server beside the program into the
// private temporary folder and removed again when this goes, unless kept. Only the installed
// program checks it, against the build's update key; here it is only passed on.
class SignatureDownload {
public:
    SignatureDownload() = default;
    ~SignatureDownload();
    SignatureDownload(const SignatureDownload&) = delete;
    SignatureDownload& operator=(const SignatureDownload&) = delete;

    // True when the file was downloaded and moved into the private temporary folder as name.
    bool fetch(const char* requestPath, const char* name);
    // The file stays when this object goes (beside a program that finishes its own update).
    void keep() { kept = true; }
    const std::string& path() const { return file; }

private:
    std::string file;
    bool kept = false;
};
