#pragma once

#include <string>
#include <vector>

// The Access Points whose reverse connections are accepted without asking the user: one list for
// the whole program, stored as "TrustedAccessPoints" in the user's settings. Every function but the
// save reads the stored list first when that was not done yet; names compare ignoring case.

void loadTrustedAccessPoints();
int saveTrustedAccessPoints();
bool isTrustedAccessPoint(const std::string& name);
void addTrustedAccessPoint(const std::string& name);
void removeTrustedAccessPoint(const std::string& name);
void getTrustedAccessPoints(std::vector<std::string>& out);
