#include "base/threads/ThreadFactory.h"

#include "base/threads/PosixThreadFactory.h"
#include "base/threads/ScopedLock.h"
#include "base/threads/StaticMutex.h"

namespace {

constinit StaticMutex factoryMutex;
// Made on first use and never destroyed, so threads still running at exit can reach it.
constinit Reference<zo::soft::IThreadFactory>* factory = nullptr;

Reference<zo::soft::IThreadFactory>& factorySlot() {
    if (factory == nullptr)
        factory = new Reference<zo::soft::IThreadFactory>(new PosixThreadFactory);
    return *factory;
}

} // namespace

Reference<zo::soft::IThreadFactory> getThreadFactory() {
    ScopedLock guard(&factoryMutex);
    return factorySlot();
}

Reference<zo::soft::IThreadFactory> setThreadFactory(const Reference<zo::soft::IThreadFactory>& replacement) {
    ScopedLock guard(&factoryMutex);
    Reference<zo::soft::IThreadFactory> previous = factorySlot();
    factorySlot() = replacement;
    return previous;
}
