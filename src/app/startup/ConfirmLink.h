#pragma once

#include "app/startup/Link.h"

#include <string>

class StartupActions;

// The question asked before a link of the command line is loaded.
std::string confirmLinkText(const std::string& host, uint16_t port, const std::string& conf);
// The caption of that question: the product's name.
std::string confirmLinkCaption();

// Asks it in a warning box with OK and Cancel; true for OK.
bool confirmLink(const Link& link, StartupActions& actions);
