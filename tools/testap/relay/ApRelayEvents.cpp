/*
 * Waits on two nested event sets and merges what they report. The main set holds the waker, the
 * sockets waiting for room to write, and the read set as a single descriptor; the read set holds
 * the sockets to read from. Taking that one descriptor out of the main set pauses all reading at
 * once, while each socket keeps its place in the read set.
 */
#include "testap/relay/ApRelayEvents.h"

#include "platform/net/SocketPoll.h"

namespace testap {

namespace {

// Tags of the main set beside the sockets' own.
char wakerTag;
// Just the addresses are used, as tags that no socket's tag can equal.
char readSetTag;

} // namespace

ApRelayEvents::ApRelayEvents(const platform::EventWaker& waker) {
    mainSet.watch(waker.fileDescriptor(), &wakerTag, platform::PollRead);
    mainSet.watch(readSet.descriptor(), &readSetTag, platform::PollRead);
}

void ApRelayEvents::watchReading(int socket, void* tag, bool on) {
    if (on)
        readSet.watch(socket, tag, platform::PollRead);
    else
        readSet.unwatch(socket);
}

void ApRelayEvents::watchRoom(int socket, void* tag, bool on) {
    if (on)
        mainSet.watch(socket, tag, platform::PollWrite);
    else
        mainSet.unwatch(socket);
}

void ApRelayEvents::setReading(bool on) {
    // Repeated calls must not watch or unwatch the read set twice.
    if (on == reading)
        return;
    reading = on;
    if (on)
        mainSet.watch(readSet.descriptor(), &readSetTag, platform::PollRead);
    else
        mainSet.unwatch(readSet.descriptor());
}

bool ApRelayEvents::wait(int timeoutMs, std::vector<Ready>& ready, bool& woken) {
    ready.clear();
    woken = false;
    std::vector<platform::EventSet::Ready> found;
    uint32_t error = 0;
    if (!mainSet.wait(timeoutMs, found, error))
        return false;
    bool readable = false;
    for (const platform::EventSet::Ready& event : found) {
        if (event.tag == &wakerTag)
            woken = true;
        else if (event.tag == &readSetTag)
            readable = true;
        else
            ready.push_back({event.tag, false, true});
    }
    if (!readable)
        return true;
    // Time-out 0, as the main set has just reported this set readable. A socket ready both ways
    // gets two entries in ready, the one for writing first.
    if (!readSet.wait(0, found, error))
        return false;
    for (const platform::EventSet::Ready& event : found)
        ready.push_back({event.tag, true, false});
    return true;
}

} // namespace testap
