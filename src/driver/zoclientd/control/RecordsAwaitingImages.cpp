/*
 * Sets records aside until their process's image is read. complete takes a ticket from the
 * digester and either finishes the record or queues it; look then polls the open tickets, and next
 * hands over the earliest queued record that is done. A ticket past its deadline is dropped and
 * its record goes out without an image.
 */
#include "driver/zoclientd/control/RecordsAwaitingImages.h"

#include "driver/zoclientd/control/ProcessImageOfRecord.h"

#include <algorithm>

namespace zoclientd {

namespace {

// Beyond the reader's own bounds (a turn in its line, a read), for a read stuck in the file system.
constexpr std::chrono::milliseconds kGrace{200};

} // namespace

RecordsAwaitingImages::RecordsAwaitingImages(ImageDigester& digester, uid_t viewer)
    : digester(digester), viewer(viewer) {}

RecordsAwaitingImages::~RecordsAwaitingImages() {
    for (const Waiting& entry : waiting)
        digester.drop(entry.ticket);
}

bool RecordsAwaitingImages::complete(std::vector<uint8_t>& record, bool wait) {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t ticket = digester.ask(processOfRecord(record), viewer);
    ImageDigester::Outcome outcome = digester.take(ticket, wait ? now + kQuickWait : now);
    if (outcome.done) {
        appendImage(record, outcome.image);
        return true;
    }
    // The record is moved away, so after false the caller's vector must not be sent. The deadline
    // counts from before the quick wait: a maxTime of 500 ms gives 1200 ms.
    waiting.push_back({ticket, std::move(record), now + 2 * digester.limits.maxTime + kGrace, {}});
    return false;
}

void RecordsAwaitingImages::look() {
    const auto now = std::chrono::steady_clock::now();
    for (Waiting& entry : waiting) {
        // An outcome once taken is kept, and its ticket is not polled again.
        if (!entry.outcome.done)
            entry.outcome = digester.take(entry.ticket, now);
        if (!entry.outcome.done && now >= entry.deadline) {
            digester.drop(entry.ticket);
            entry.outcome = ImageDigester::Outcome{true, std::nullopt};
        }
    }
}

std::optional<std::vector<uint8_t>> RecordsAwaitingImages::next() {
    look();
    const auto done =
        std::find_if(waiting.begin(), waiting.end(), [](const Waiting& entry) { return entry.outcome.done; });
    if (done == waiting.end())
        return std::nullopt;
    // Moved out before the erase, which invalidates the iterator.
    std::vector<uint8_t> record = std::move(done->record);
    appendImage(record, done->outcome.image);
    waiting.erase(done);
    return record;
}

bool RecordsAwaitingImages::anyDone() {
    look();
    return std::any_of(waiting.begin(), waiting.end(),
                       [](const Waiting& entry) { return entry.outcome.done; });
}

std::optional<std::chrono::steady_clock::time_point> RecordsAwaitingImages::nextDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const Waiting& entry : waiting)
        if (!entry.outcome.done && (!first || entry.deadline < *first))
            first = entry.deadline;
    // Done entries do not count here; anyDone reports those.
    return first;
}

} // namespace zoclientd
