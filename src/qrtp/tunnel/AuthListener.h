#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One field of a single-sign-on request, in record order.
struct SSOField {
    std::string name;
    std::string value;
    bool set = false; // cleared by the message, read by nobody
    bool readOnly = false;
};

// Prompts the user for credentials on behalf of an Access Point (or the proxy).
class AuthListener {
public:
    virtual ~AuthListener() = default;

    // buffer holds the login form (length bytes) and receives the answer (at most capacity
    // bytes). Returns the answer's length, 0 when the user cancelled.
    virtual int onAuthRequest(uint8_t* buffer, int length, int capacity, const std::string& accessPoint) = 0;
    // The same for a challenge; capacity is at least 16000. accessPoint may be replaced by the
    // mechanism name.
    virtual int onAuthChallenge(uint8_t* buffer, int length, int capacity, std::string& accessPoint) = 0;
    // True: send the edited fields.
    virtual bool onSSORequest(const char* title, std::vector<SSOField>& fields,
                              const std::string& accessPoint) = 0;
};
