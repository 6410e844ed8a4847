#pragma once

#include <string>

// Tells other programs that the application reached its message loop, in place of a named event
// they wait on: the file "ZoClientIdle" in the user's private runtime folder exists while the
// loop runs. Nothing in the system waits for it.
class IdleMarker {
public:
    static constexpr const char* kName = "ZoClientIdle";

    IdleMarker() = default;
    ~IdleMarker();
    IdleMarker(const IdleMarker&) = delete;
    IdleMarker& operator=(const IdleMarker&) = delete;

    // Creates the marker once; later calls do nothing. False when it could not be made (the next
    // call tries again).
    bool create(const std::string& folder);
    bool created() const { return !path.empty(); }
    void remove();

private:
    std::string path;
};
