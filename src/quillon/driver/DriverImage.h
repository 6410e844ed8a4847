#pragma once

#include <string>

// The driver image this build ships: the only one the service installs, whatever a client stages.

// The setting's path, else "zoclientd" in the folder of the service's own program.
std::string helper_install_image_path();

// Opens the shipped image for reading: a regular file owned by root that neither group nor others
// may write, in a folder of the same kind; the descriptor, or -1 (the reason logged).
int helper_install_open_image();
