#pragma once

#include "base/threads/IThreadFactory.h"

// Makes PosixThread objects, in place of win32::ThreadFactory.
class PosixThreadFactory : public zo::soft::IThreadFactory {
public:
    Reference<zo::soft::IThread> createThread(const Reference<zo::soft::IThreadRoutine>& routine) override;
};
