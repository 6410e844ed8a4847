#pragma once

// The administrator's list of commands the service may run for a client, written to the test's
// own HKLM.
#include "platform/registry/Registry.h"
#include "quillon/execute/HelperExecuteAllowed.h"
#include "quillon/protocol/HelperProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

void allowCommands(const std::vector<std::string>& commands);
