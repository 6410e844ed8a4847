#pragma once

#include <cstdint>

// A heap byte string with a NUL after its bytes (so it may hold NULs of its own). Its bytes are
// overwritten with zeros before they are freed: details of errors may carry names, addresses or
// user input. Built from a null text it holds null data.
class SlimString {
public:
    SlimString() = default;
    explicit SlimString(const char* text);
    SlimString(const char* bytes, int32_t length);
    SlimString(const SlimString& other);
    SlimString& operator=(const SlimString& other);
    ~SlimString();

    const char* getData() const { return data; }
    int32_t getLength() const { return length; }
    bool isNull() const { return data == nullptr; }

private:
    void assign(const char* bytes, int32_t n);
    void release();

    char* data = nullptr;
    int32_t length = 0;
};
