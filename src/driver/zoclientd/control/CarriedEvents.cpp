/*
 * Gives the eventfds of one request handles in a connection's table and takes them back at the
 * end: adopt() fills the handles in descriptor order, handleOf() looks one up by number, and the
 * destructor closes what is left.
 */
#include "driver/zoclientd/control/CarriedEvents.h"

#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "platform/net/EventWaker.h"

#include <unistd.h>

namespace zoclientd {

using namespace kshim;

CarriedEvents::CarriedEvents(std::vector<int> descriptors, uint64_t firstNumber)
    : descriptors(std::move(descriptors)), firstNumber(firstNumber) {}

CarriedEvents::~CarriedEvents() {
    for (HANDLE handle : handles)
        if (handle != 0)
            table->close(handle);
    for (int descriptor : descriptors)
        if (descriptor >= 0)
            ::close(descriptor);
}

void CarriedEvents::adopt(HandleTable& into) {
    table = &into;
    handles.reserve(descriptors.size());
    for (int& descriptor : descriptors) {
        HANDLE handle = 0;
        if (platform::EventWaker::isEventFd(descriptor)) {
            auto* event = new KEvent(NotificationEvent, descriptor);
            descriptor = -1;
            handle = table->insert(event);
            ObDereferenceObject(event);
        }
        handles.push_back(handle);
    }
}

HANDLE CarriedEvents::handleOf(uint64_t number) const {
    // With firstNumber 3 and two descriptors, 4 gives handles[1] and 5 gives 0; the first test
    // keeps smaller numbers from wrapping round.
    return number >= firstNumber && number - firstNumber < handles.size() ? handles[number - firstNumber] : 0;
}

} // namespace zoclientd
