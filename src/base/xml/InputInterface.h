#pragma once

// A source of bytes for the document readers.
class InputInterface {
public:
    virtual ~InputInterface() = default;
    // Reads up to length bytes into buffer: the number read, 0 at the end, -1 on error.
    virtual int read(char* buffer, int length) = 0;
};
