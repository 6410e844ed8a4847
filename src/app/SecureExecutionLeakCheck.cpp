// In sanitizer builds only: the leak check stops the process with ptrace, which a set-group-id
// program refuses to the user who runs it, and it cannot even read its own environment to be told
// otherwise. Such a run (AT_SECURE) goes without it; every other run keeps it.
#include <sys/auxv.h>

extern "C" const char* __asan_default_options() {
    return getauxval(AT_SECURE) != 0 ? "detect_leaks=0" : "";
}
