#pragma once

#include <string>
#include <vector>

// The startup and shutdown commands that run without the user's confirmation: one list for the
// whole program, stored as "TrustedCommands" in the user's settings, plus built-in commands that
// are never stored. Every function but the save and setTrustedCommands reads the stored list first
// when that was not done yet; commands compare ignoring case.

void loadTrustedCommands();
int saveTrustedCommands();
// A built-in command or one of the list.
bool isTrustedCommand(const std::string& command);
// "outlook", "explorer", "explorer /e", "explorer /e," and a drive letter from B: to Y:.
bool isBuiltInTrustedCommand(const std::string& command);
void addTrustedCommand(const std::string& command);
void removeTrustedCommand(const std::string& command);
void getTrustedCommands(std::vector<std::string>& out);
// Replaces the whole list without reading the stored one, and saves.
void setTrustedCommands(const std::vector<std::string>& commands);
