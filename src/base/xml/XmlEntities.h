#pragma once

#include <string>
#include <vector>

// Table of the named character references the XML reader decodes and the writer encodes. Only the
// references listed are known; numeric character references are left as written.
class XmlEntities {
public:
    struct Entry {
        char character;
        char reference[11]; // NUL-terminated, e.g. "&amp;"
        int referenceLength;
    };

    // Copies the entries. A reference is cut to 10 characters, and its length is taken from the
    // text itself when the given one disagrees; entries with an empty reference are dropped, since
    // they would match everywhere and never advance a decoder.
    XmlEntities(const Entry* entries, int count);

    const Entry* findByChar(char c) const;
    // The entry whose complete reference text (closing ';' included) starts at text, or null.
    const Entry* findByReference(const char* text) const;
    int countSpecialChars(const char* text) const;

    // Buffer forms: write at most outLength - 1 characters and always a NUL (nothing when outLength
    // is not positive); return the characters written. A reference that does not fit whole is not
    // begun.
    int decode(const char* text, char* out, int outLength) const;
    int encode(const char* text, char* out, int outLength) const;
    std::string decode(const char* text) const;
    std::string encode(const char* text) const;

    // The process-wide table: & " ' < > as amp, quot, apos, lt, gt. Never destroyed.
    static XmlEntities* getDefault();

private:
    std::vector<Entry> entries;
};
