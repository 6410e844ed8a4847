#pragma once

#include <string>

// The files the service's trust rests on: the data folder, the HKLM database (whose values name
// the client program and the secret's file) and the folder of the secret. Whoever could replace
// one of them could have his own program served, so each must belong to root and be writable by
// nobody else. A missing file is made later, by the service itself.

// Checks the data folder and the HKLM database; false with the reason in why.
bool quillon_check_machine_files(std::string* why);
// Checks a file that root runs for members, and its folder, alike.
bool quillon_check_root_file(const std::string& path, std::string* why);
// Checks the folder of the secret's file (after the settings are read, since they may move it).
bool quillon_check_secret_folder(std::string* why);
