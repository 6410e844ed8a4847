/*
 * Destroys the section inherited from StaticMutex, which declares no destructor itself.
 */
#include "base/threads/SimpleMutex.h"

SimpleMutex::~SimpleMutex() {
    section.destroy();
}
