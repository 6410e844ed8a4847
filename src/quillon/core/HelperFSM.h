#pragma once

#include <cstdint>

// The wake-up pair between the control side (any thread, or a signal's thread) and the loop.
constexpr uint32_t HELPER_FSM_STOP = 0x1;
constexpr uint32_t HELPER_FSM_STARTED = 0x2;

int helper_fsm_init();
void helper_fsm_fini();

// Sets the flag bits atomically and writes one byte into the pair (when it exists yet); the loop's
// state callback acts on the bits. Safe from any thread.
void helper_fsm_signal(uint32_t bits);
