#pragma once

#include "app/startup/Link.h"

#include <string>

// "the link to "conf" on host:port", the link's texts escaped (a web page may have made it).
std::string handOffLinkText(const Link& link);

// What a second copy says when the running one did not take a link: result is the hand-off's
// nonzero outcome (an Ezo code of the hand-off, or the running copy's reply).
std::string handOffRefusalText(int result);

// Whether the running copy showed why itself: for a load of the link that failed, as its alert
// routing shows such an error; not when the hand-off itself failed or it turned the link away
// without loading it.
bool handOffRefusalShownThere(int result);

// The line a second copy prints for a link the running copy did not take: the link, its Access
// Point with the port, and why.
std::string handOffRefusedLine(const Link& link, int result);

// The line a second copy prints while the running copy has taken its link and not answered yet.
// Whether that copy is loading this link or another one first, the second copy cannot tell.
std::string handOffWaitingLine(const Link& link);
// The line after it once the running copy loaded the link.
std::string handOffLoadedLine(const Link& link);
