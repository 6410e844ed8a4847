/*
 * Hands a text from the thread that runs zarResultCallback to the one in wait, with one mutex
 * guarding both flag and text. A result delivered before wait begins is not lost, because the flag
 * stays set until it is taken. renew belongs before the start of a check; after it, it could
 * discard that check's result.
 */
#include "session/challenge/ScanResultEvent.h"

#include "platform/files/SecureWipe.h"

#include <chrono>

ScanResultEvent& ScanResultEvent::instance() {
    static ScanResultEvent event;
    return event;
}

void ScanResultEvent::renew() {
    std::lock_guard<std::mutex> guard(lock);
    isSet = false;
    platform::secureWipe(text);
}

void ScanResultEvent::deliver(const char* result) {
    {
        std::lock_guard<std::mutex> guard(lock);
        platform::secureWipe(text);
        text = result != nullptr ? result : "";
        isSet = true;
    }
    signalled.notify_all();
}

bool ScanResultEvent::wait(uint32_t timeoutMs, std::string& out) {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers early deliveries and spurious wake-ups. On a time-out, out is left
    // untouched.
    if (!signalled.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return isSet; }))
        return false;
    isSet = false;
    platform::secureWipe(out);
    out = text;
    platform::secureWipe(text);
    return true;
}

bool zarResultCallback(const char* text) {
    ScanResultEvent::instance().deliver(text);
    return true;
}
