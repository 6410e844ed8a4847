#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The login form an Access Point (or the proxy) sends: a byte not used, the default index, then
// pairs (mechanism id, label). Entries that share a label and have ids holding commas are joined
// into one entry. A truncated last pair is dropped, so a damaged form still shows what it holds.
class LoginForm {
public:
    struct Entry {
        std::string label;
        std::string id;
    };

    LoginForm(const uint8_t* data, int length);

    const std::vector<Entry>& entries() const { return list; }
    uint8_t defaultIndex() const { return preset; }
    // The entry at the default index, null when there is none.
    const Entry* defaultEntry() const;

private:
    void add(const std::string& id, const std::string& label);

    std::vector<Entry> list;
    uint8_t preset = 0;
};
