#pragma once

// The secret the test clients answer with, in the file where the service and the client library
// look for it (the service would otherwise make a random one at its start).
#include "quillon/util/QuillonSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

constexpr const char* kTestSecret = "ABCDEFGHIJKLMNOPQRST";

bool writeTestSecretFile();
