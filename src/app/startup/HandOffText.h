#pragma once

#include <string>

// What a second copy says when the running one did not take a link: result is the hand-off's
// nonzero outcome (an Ezo code of the hand-off, or the running copy's reply).
std::string handOffRefusalText(int result);
