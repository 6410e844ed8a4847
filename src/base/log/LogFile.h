#pragma once

#include "base/log/LogModule.h"

#include <cstdint>
#include <cstdio>
#include <string>

// A size-limited log file. Before a line is written to a file that has grown past the limit, the
// file is moved aside to its name with ".bak" appended (keepBackup) or deleted, and a new one is
// started; a file may so exceed the limit by the last line written. The file is ours alone: created
// with mode 0600; a symbolic link at the path, a file of another owner and a file with a second
// name (a hard link) are refused.
class LogFile : public LogModule {
public:
    // sizeMegabytes 1 to 20 sets the limit; any other count gives 5.
    LogFile(const std::string& path, unsigned sizeMegabytes, bool keepBackup);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(const std::string& line, unsigned level) override;
    void writeLine(const std::string& line);

    // Expands environment variables in the path (when the result fits 260 bytes) and opens it;
    // true when a file is open.
    bool open();
    // Closes the open file and opens the new path; also resumes a sink whose file was lost.
    void setPath(const std::string& newPath);
    std::string getPath() const { return path; }
    bool isOpen() const { return file != nullptr; }

private:
    void close();

    std::string path;
    uint32_t maxBytes;
    std::FILE* file = nullptr;
    bool keepBackup;
};
