#pragma once

struct StatusSnapshot;

// How the status window reads the traffic totals.
class StatusInterface {
public:
    virtual ~StatusInterface() = default;
    // Writes nothing when there is no session controller.
    virtual void getStatus(StatusSnapshot* out) = 0;
};
