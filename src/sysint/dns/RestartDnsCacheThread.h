#pragma once

#include "sysint/dns/DnsCacheRestart.h"

#include "base/threads/Thread.h"

#include <memory>

// The worker of one DNS cache restart: does the work, then hands the record to its receiver when
// that is still there, or drops it. Owned by its running thread.
class RestartDnsCacheThread : public Thread {
public:
    RestartDnsCacheThread(std::unique_ptr<RestartDNSCacheServiceResult> result,
                          DnsCacheRestartContext context);
    void run() override;

private:
    std::unique_ptr<RestartDNSCacheServiceResult> result;
    DnsCacheRestartContext context;
};
