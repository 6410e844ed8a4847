#pragma once

#include <string_view>

// An address a browser may be handed for a page that came from outside (an Access Point's
// redirect): "http://" or "https://" in any case, something behind it, and no blank or control
// character, so that it stays one argument and names no program or local file.
bool isWebAddress(std::string_view text);
