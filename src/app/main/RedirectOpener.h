#pragma once

#include <functional>
#include <string>

// Opens the page a load redirects to. A redirect comes from the Access Point and could name a
// program or a local file, so only http:// and https:// addresses are opened (with xdg-open, one
// argument, no shell); anything else is logged and dropped.
class RedirectOpener {
public:
    // UpdateHelper::__ShellExecute's arguments and result.
    using ShellOpen = std::function<int(void* owner, const char* verb, const char* file,
                                        const char* parameters, const char* directory, int showCmd)>;
    static constexpr int kShowNormal = 1;

    RedirectOpener();
    explicit RedirectOpener(ShellOpen open);

    // False when the target is empty, not a web address or failed to open.
    bool open(const std::string& target) const;

private:
    ShellOpen shellOpen;
};
