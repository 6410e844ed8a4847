/*
 * Destroys the section along with the mutex, so no thread may still be using it.
 */
#include "base/SimpleMutex.h"

SimpleMutex::~SimpleMutex() {
    section.destroy();
}
