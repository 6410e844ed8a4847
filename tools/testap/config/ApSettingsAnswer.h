#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// The answer of an Access Point that keeps no settings document of its own to a settings upload:
// the uploaded settings become its copy, sent back as the state the client takes over (errorCode
// 0, isNeedUpdate true, the upload's time as timestamp and mUpLoadClientSettingsTime). History
// access times go out in milliseconds, as the client reads them, from the seconds it sends. An
// upload that is not a settings document gets errorCode 1 and no settings.
std::vector<uint8_t> settingsAnswer(const std::string& upload, uint64_t nowMs);

} // namespace testap
