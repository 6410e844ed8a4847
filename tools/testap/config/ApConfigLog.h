#pragma once

#include "testap/config/ApDocumentRequest.h"
#include "testap/config/ApSettingsUpload.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testap {

// What the configuration services of a test Access Point received, in arrival order, for tests:
// document requests, settings uploads (updated as their records arrive) and the answers to
// scripted logins. Each list keeps its latest kMaxEntries entries; at the bound the oldest is
// dropped (a login answer wiped first, as it carries passwords). Waits count every entry seen.
class ApConfigLog {
public:
    static constexpr size_t kMaxEntries = 256;

    struct Upload {
        uint64_t connection = 0;
        uint16_t channel = 0;
        ApSettingsUpload content;
    };
    struct LoginAnswer {
        uint64_t connection = 0;
        uint16_t channel = 0;
        uint8_t type = 0; // AUTH_CHALLENGE 4 or SSO_RESPONSE 11
        bool cancelled = false;
        bool accepted = false;
        std::vector<std::string> strings;
    };
    using UploadMatch = std::function<bool(const Upload&)>;

    ApConfigLog() = default;
    ~ApConfigLog();
    ApConfigLog(const ApConfigLog&) = delete;
    ApConfigLog& operator=(const ApConfigLog&) = delete;

    std::vector<ApDocumentRequest> requests() const;
    std::vector<Upload> uploads() const;
    std::vector<LoginAnswer> loginAnswers() const;
    // True once at least count of them were seen; false after the time-out.
    bool waitForRequests(size_t count, int timeoutMs) const;
    bool waitForLoginAnswers(size_t count, int timeoutMs) const;
    // The first upload kept that matches; nullopt after the time-out.
    std::optional<Upload> waitForUpload(const UploadMatch& match, int timeoutMs) const;

    // The services' side. addUpload returns the serial that updateUpload takes; an upload
    // already dropped at the bound is not brought back.
    void addRequest(const ApDocumentRequest& request);
    uint64_t addUpload(const Upload& upload);
    void updateUpload(uint64_t serial, const Upload& upload);
    void addLoginAnswer(LoginAnswer answer);

private:
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) const;
    template <typename Update> void change(Update update);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<ApDocumentRequest> requestList;
    size_t requestCount = 0;
    std::deque<std::pair<uint64_t, Upload>> uploadList;
    uint64_t uploadCount = 0;
    std::deque<LoginAnswer> answerList;
    size_t answerCount = 0;
};

} // namespace testap
