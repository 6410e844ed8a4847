#pragma once

#include "quillon/flush/FlushRequest.h"

// Steps 2 and 3: the NetBIOS and the DNS cache commands, run by the execute module with its
// 3-second limit; a command that ended in time counts, whatever its exit code.

// -2 started (its callback re-enters the step runner), -1 not started, 0 nothing to flush (the
// step's success bit is set).
int helper_flush_nbtstat(FlushRequest* request);
int helper_flush_ipconfig(FlushRequest* request);

// The commands' completion callbacks: the argument is the request's handle.
void helper_flush_nbtstat_done(void* argument, int status);
void helper_flush_ipconfig_done(void* argument, int status);

// The module's end: commands still running report to nobody.
void helper_flush_commands_fini();
