#pragma once

// The service's log settings, kept in HKLM "Software\Tarnhollow\Quillon" and applied to the
// logger. Each returns 0 on success, non-zero (logged) otherwise.
int helper_log_getlevel(int* level);
int helper_log_setlevel(int level);
// path receives at most 260 bytes.
int helper_log_getfile(char* path);
int helper_log_setfile(const char* path, int length);
