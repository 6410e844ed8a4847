#pragma once

#include "session/stores/Bookmark.h"

#include <cstdint>
#include <string>
#include <vector>

// A complete entry on the test Access Point's name.
Bookmark bookmarkFor(const std::string& name, const std::string& conf = "staff", std::int64_t accesstime = 0);

std::vector<std::string> namesOf(const std::vector<Bookmark>& list);
