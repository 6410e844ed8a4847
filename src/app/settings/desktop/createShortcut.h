#pragma once

// Saves the start-at-login entry at linkPath, starting targetPath: an autostart desktop entry,
// written whole with mode 0644 (a link planted at linkPath is replaced, not followed). True when it
// was saved.
bool createShortcut(const char* linkPath, const char* targetPath);
