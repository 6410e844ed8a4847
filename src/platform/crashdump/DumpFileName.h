#pragma once

#include "platform/crashdump/CivilTime.h"
#include "platform/crashdump/SignalSafeText.h"

namespace platform::crashdump {

// The version part of a dump file's name: the first 71 characters of the version text with every
// ',' made '_' and every blank left out, then "_Build_<build>_<edition>"; nothing without a version.
void appendVersionPart(SignalSafeText& out, const char* version, const char* build, const char* edition);

// <folder>Ambrel_<version part>-YYYY.MM.DD-hh.mm.ss.dmp; the folder ends with '/'. A later copy
// n (1, 2, ...) of the same second ends "-hh.mm.ss-n.dmp".
void appendDumpFileName(SignalSafeText& out, const char* folder, const char* versionPart,
                        const CivilTime& time, unsigned copy = 0);

} // namespace platform::crashdump
