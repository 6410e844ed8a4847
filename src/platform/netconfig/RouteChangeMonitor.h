#pragma once

struct mnl_socket;

namespace platform {

// Tells of changes of the IPv4 routes and addresses, in place of the IP Helper's route-change
// notice: the descriptor becomes readable when the kernel announces one, so it can join the
// descriptors a thread polls.
class RouteChangeMonitor {
public:
    // Throws std::runtime_error when the kernel's announcements cannot be subscribed to.
    RouteChangeMonitor();
    ~RouteChangeMonitor();
    RouteChangeMonitor(const RouteChangeMonitor&) = delete;
    RouteChangeMonitor& operator=(const RouteChangeMonitor&) = delete;

    int descriptor() const;
    // Reads every pending announcement without waiting; true when one of them changed an IPv4
    // route or address, or when announcements were lost because too many came at once.
    bool drain();

private:
    mnl_socket* socket = nullptr;
};

} // namespace platform
