/*
 * Creates a PosixThread for each routine, unstarted and returned as an IThread reference.
 */
#include "base/threads/PosixThreadFactory.h"

#include "base/threads/PosixThread.h"

Reference<zo::soft::IThread>
PosixThreadFactory::createThread(const Reference<zo::soft::IThreadRoutine>& routine) {
    return Reference<zo::soft::IThread>(new PosixThread(routine));
}
