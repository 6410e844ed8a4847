#pragma once

// The one lock interface of the program; guards and users hold it by pointer only.
class SimpleMutexInterface {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~SimpleMutexInterface() = default;
};
