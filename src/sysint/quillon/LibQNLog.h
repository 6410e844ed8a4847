#pragma once

// The library's log sink: (level, text, length). Process-wide; nothing is logged while none is set.
using LibQNLogFunction = void (*)(int level, const char* text, int length);

void libqn_set_log(LibQNLogFunction function);
// Formats one line of at most 512 bytes and hands it to the sink.
void libqn_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
