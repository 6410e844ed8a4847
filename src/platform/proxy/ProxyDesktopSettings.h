#pragma once

#include "platform/proxy/ProxySettings.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The desktop's proxy settings (the GNOME schema org.gnome.system.proxy, read with gsettings):
// mode "auto" with a configuration URL, "auto" without one (automatic detection), "manual" with an
// HTTPS proxy and the ignored hosts, or "none".
class ProxyDesktopSettings : public ProxySettingsSource {
public:
    // Reads one key as gsettings prints it ("'manual'", "8080", "['localhost', '*.lan']"); false
    // when it cannot be read.
    using Reader = std::function<bool(const std::string& schema, const std::string& key, std::string& value)>;

    // reader: gsettings run as a child process (no shell) when empty.
    explicit ProxyDesktopSettings(Reader reader = {});

    // False with 13 (invalid data) when a key cannot be read or makes no sense.
    bool query(ProxySettings& settings, uint32_t& error) override;

    // True when this machine has gsettings.
    static bool available();

    // Runs "gsettings get schema key" with a time limit; the printed value without its line end.
    static bool runGsettings(const std::string& schema, const std::string& key, std::string& value);

    // The text of a printed string ("'a\'b'" gives "a'b"), and the strings of a printed array.
    static bool parseString(const std::string& printed, std::string& text);
    static std::vector<std::string> parseStringArray(const std::string& printed);

private:
    bool readString(const std::string& schema, const std::string& key, std::string& text);

    Reader reader;
};

} // namespace platform
