#pragma once

#include <string>

// The settings document for the log: the value of every "mTrans" setting (the sync server's
// opaque token) replaced by "***". A text that does not parse gives only its length.
std::string maskedSettingsDocument(const std::string& document);
