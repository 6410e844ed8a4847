/*
 * Runs one DNS cache restart on a thread of its own and delivers the filled record.
 */
#include "sysint/dns/RestartDnsCacheThread.h"

#include <unistd.h>

RestartDnsCacheThread::RestartDnsCacheThread(std::unique_ptr<RestartDNSCacheServiceResult> result,
                                             DnsCacheRestartContext context)
    : result(std::move(result)), context(std::move(context)) {}

void RestartDnsCacheThread::run() {
    setName("RestartDnsCache");
    result->threadId = static_cast<uint32_t>(gettid());
    runDnsCacheRestart(*result, context);
    // The locked pointer keeps the receiver alive until the post returns; a record not posted is
    // freed below.
    if (const std::shared_ptr<RestartDnsCacheResultReceiver> receiver = result->target.lock())
        receiver->post(std::move(result));
    result.reset();
}
