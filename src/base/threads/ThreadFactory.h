#pragma once

#include "base/objects/Reference.h"
#include "base/threads/IThreadFactory.h"

// The process-wide thread factory: a PosixThreadFactory made on first use. Null when a test set
// it so.
Reference<zo::soft::IThreadFactory> getThreadFactory();

// Replaces the process-wide factory (null allowed) and returns the one it replaced. Tests only.
Reference<zo::soft::IThreadFactory> setThreadFactory(const Reference<zo::soft::IThreadFactory>& factory);
