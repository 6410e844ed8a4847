#pragma once

class Ezo;

// Shows an error to the user.
class AlertListener {
public:
    virtual ~AlertListener() = default;

    virtual void onAlert(const Ezo& error) = 0;
};
