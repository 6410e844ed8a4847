#pragma once

// The names of the three log components in the settings document; null for another number.
const char* diagnosticComponentName(int component);
// The component of a name (compared exactly), -1 for an unknown one.
int diagnosticComponentOf(const char* name);
