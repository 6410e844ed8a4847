#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The process-wide result of an endpoint check: the text the launcher's listener thread hands
// over and an auto-reset event the checking thread waits on. The text carries the check's
// answers, so it is wiped wherever it is dropped.
class ScanResultEvent {
public:
    static ScanResultEvent& instance();

    ScanResultEvent(const ScanResultEvent&) = delete;
    ScanResultEvent& operator=(const ScanResultEvent&) = delete;

    // A fresh event for a new check: not signalled, no text.
    void renew();
    // Stores the text (null: empty) and signals the event.
    void deliver(const char* text);
    // Waits up to timeoutMs for the event. On success the event is reset and the text moved to
    // out; false when it did not come in time.
    bool wait(uint32_t timeoutMs, std::string& out);

private:
    ScanResultEvent() = default;

    std::mutex lock;
    std::condition_variable signalled;
    bool isSet = false;
    std::string text;
};

// The launcher's result callback: delivers the text to the process-wide event; always true.
bool zarResultCallback(const char* text);
