#pragma once

#include "testap/ApService.h"
#include "testap/record/ApRecords.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testap {

// The session records of a client's helper tunnel: its keep-alive channels (KEEP_ALIVE 21 asks
// for no answer; the channel just stays open), its LOGOFF 44 on channel 0 and its SSO_RESPONSE 11
// answers. The services one factory makes, one per connection, share one Log.
class ApSessionService : public ApService {
public:
    struct Channel {
        uint64_t connection = 0;
        uint16_t channel = 0;
    };
    struct SsoAnswer {
        uint64_t connection = 0;
        uint16_t channel = 0;
        NameValues pairs; // empty when the user declined
    };

    // What the services saw, in arrival order. Waits end as soon as the count is reached.
    class Log {
    public:
        // Each list keeps its latest kMaxEntries entries: at the bound the oldest is dropped (an SSO
        // answer wiped), as nobody may ever read the log of a long-running Access Point. The waits
        // count every entry seen.
        static constexpr size_t kMaxEntries = 256;

        std::vector<Channel> keepAlives() const;
        size_t logoffs() const;
        std::vector<SsoAnswer> ssoAnswers() const;
        // True once there are at least count of them; false after the time-out.
        bool waitForKeepAlives(size_t count, int timeoutMs) const;
        bool waitForLogoffs(size_t count, int timeoutMs) const;
        bool waitForSsoAnswers(size_t count, int timeoutMs) const;

    private:
        friend class ApSessionService;
        void change(const std::function<void()>& update);
        void addKeepAlive(const Channel& channel);
        void addSsoAnswer(SsoAnswer answer);
        bool waitUntil(const std::function<bool()>& done, int timeoutMs) const;

        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<Channel> keepAliveList;
        size_t keepAliveCount = 0;
        size_t logoffCount = 0;
        std::vector<SsoAnswer> ssoList;
        size_t ssoCount = 0;
    };

    explicit ApSessionService(std::shared_ptr<Log> log);
    static ApServiceFactory factory(const std::shared_ptr<Log>& log);

    bool handle(ApConnection& connection, const ApRecord& record) override;

    // SSO_REQUEST 10 on a channel of the client (its keep-alive channel, say); false when it does
    // not fit in one record.
    static bool requestSso(ApConnection& connection, uint16_t channel, const std::string& title,
                           const std::vector<SsoField>& fields);

private:
    std::shared_ptr<Log> log;
};

} // namespace testap
