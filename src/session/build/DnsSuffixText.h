#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kDnsSuffixTextMax = 256;

// A configuration's DNS suffix list as it is added to the resolver's search list: blanks, tabs,
// CR and LF trimmed at both ends, each blank made a ',', and whole suffixes dropped from the end
// until the text fits in kDnsSuffixTextMax characters. A single suffix longer than that is cut at
// the limit (and logged), so the cutting always ends.
std::string dnsSuffixText(const std::string& configured);
