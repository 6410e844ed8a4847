#pragma once

struct event_base;

// The one event loop of the service. Every socket, timer and process watch of the modules is an
// event of this base and runs on the loop thread.
int helper_event_init();
void helper_event_fini();
// Null before helper_event_init and after helper_event_fini.
struct event_base* helper_event_base();
