#pragma once

#include <string>

// Named failure counters ("area.event"); a name appears with 1 on its first increment. Safe from
// any thread (tests read them while the loop runs).
void helper_counter_add(const char* name);
// One "%s: %d\r\n" line per counter, in name order, appended to out.
void helper_counter_dump(std::string& out);
// The count of one name, 0 when it never counted.
int helper_counter_get(const char* name);

int helper_counter_init();
void helper_counter_fini();
