#pragma once

#include <cstdint>

// Ezo codes of the program and service updates that more than one file raises or compares.
namespace sysint {

constexpr uint32_t kInvalidPostUpgradeArgument = 5030137; // "Invalid post-upgrade argument"
constexpr uint32_t kNoModuleFileName = 5030138;           // "Could not get module filename"
constexpr uint32_t kCommandNotExecuted = 5030139;         // "Could not execute command"
constexpr uint32_t kCannotReplaceClient = 5030143;        // "Cannot replace original client application"

} // namespace sysint
