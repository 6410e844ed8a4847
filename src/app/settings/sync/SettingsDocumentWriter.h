#pragma once

#include "app/settings/sync/SettingsState.h"

#include <string>

// The client's ClientSettings document: one line, no declaration, attribute values entity-encoded,
// empty XML attributes left out. Display names and diagnostic values go out as UTF-8.
class SettingsDocumentWriter {
public:
    static std::string write(const SettingsState& state);
};
