#pragma once

#include "platform/system/OsInfo.h"

// Questions about the Windows version the system reports (platform/OsInfo.h says which one that is).

// The major version is above 5.
bool IsVistaOrLater();

// The major version is at least 6 and, tested on its own, the minor version at least 2: 6.2 and 6.3
// qualify, a version 10.0 does not.
bool IsWin8OrLater();

// Fills *info (when not null) with the version record and writes into out (size bytes, always
// NUL-terminated when size > 0, cut when longer) a description such as
// "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit".
// 1 on success; 0, out untouched, for a system older than Windows NT 5.0.
int getWindowsVersionText(platform::OsVersionInfo* info, char* out, int size);
