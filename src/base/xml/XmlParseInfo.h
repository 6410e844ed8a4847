#pragma once

#include <atomic>
#include <string>

class XmlEntities;

// Options and error record of a parse. One record may be shared by parses on several threads: its
// options are only read, and the first error to claim `errorOccurred` is the only one ever written.
class XmlParseInfo {
public:
    XmlParseInfo();
    XmlParseInfo(const XmlParseInfo&) = delete;
    XmlParseInfo& operator=(const XmlParseInfo&) = delete;

    // Keeps the first error: true when this call claimed the record and wrote position, code and text.
    bool recordError(const char* position, int code, std::string text);

    // The process-wide record every reader passes. Never destroyed.
    static XmlParseInfo* getDefault();

    bool trimValue = false;
    bool decodeEntities = true;
    XmlEntities* entities;
    char escapeChar = 0;
    bool forceParse = false;
    const char* xml = nullptr;
    std::atomic<bool> errorOccurred{false};
    // Written once by the claimant; read them only after the parses that share the record are done.
    const char* errorPosition = nullptr;
    int errorCode = 0;
    std::string errorText;
};
