#include "driver/zoclientd/control/ImageDigester.h"

#include "driver/zoclientd/control/ProcessImageReader.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace zoclientd {

namespace {

constexpr uint32_t kLargestProcessId = 0x7FFFFFFF;

} // namespace

ImageDigester::ImageDigester(Limits limits)
    : ImageDigester(limits, std::make_unique<ProcessImageReader>(limits.maxBytes, limits.maxDigests)) {}

ImageDigester::ImageDigester(Limits limits, std::unique_ptr<ProcessImageSource> source)
    : limits(limits), source(std::move(source)), ready(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread = std::thread([this] { run(); });
}

ImageDigester::~ImageDigester() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    if (ready >= 0)
        ::close(ready);
}

uint64_t ImageDigester::ask(uint32_t processId, uid_t viewer) {
    const std::optional<uid_t> owner =
        processId == 0 || processId > kLargestProcessId ? std::nullopt : source->ownerOf(processId);
    if (owner)
        if (const std::optional<uint64_t> done = answerKept(processId, viewer))
            return *done;
    // Told once the lock is free, so that the reader does not wake only to wait for it.
    const uint64_t ticket = enqueue(processId, viewer, owner);
    changed.notify_all();
    return ticket;
}

uint64_t ImageDigester::enqueue(uint32_t processId, uid_t viewer, std::optional<uid_t> owner) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t ticket = nextTicket++;
    const auto line = owner ? lines.find(*owner) : lines.end();
    // A user's line holds what one controller may set aside at a time; past it his own requests
    // are what holds his up, and they count as images that cannot be read rather than grow a line
    // whose end would be given up unread anyway, each read taking up to its whole time.
    if (!owner || (line != lines.end() && line->second.size() >= limits.maxWaitingPerUser)) {
        outcomes[ticket] = Outcome{true, std::nullopt};
        return ticket;
    }
    std::deque<Job>& jobs = line != lines.end() ? line->second : lines[*owner];
    if (jobs.empty() && reading != owner)
        turns.push_back(*owner);
    jobs.push_back({ticket, processId, viewer, std::chrono::steady_clock::now()});
    outcomes[ticket] = Outcome{};
    return ticket;
}

std::optional<uint64_t> ImageDigester::answerKept(uint32_t processId, uid_t viewer) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || reading || !turns.empty() || askerReads)
            return std::nullopt;
        askerReads = true;
    }
    std::optional<RunningImage> image;
    const bool kept = source->readKept(processId, viewer, image);
    std::optional<uint64_t> ticket;
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        askerReads = false;
        if (kept) {
            ticket = nextTicket++;
            outcomes[*ticket] = Outcome{true, std::move(image)};
        }
        asked = !turns.empty();
    }
    // Requests that came meanwhile were left to wait for it.
    if (asked)
        changed.notify_all();
    return ticket;
}

ImageDigester::Outcome ImageDigester::take(uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    awaited.insert(ticket);
    changed.wait_until(lock, deadline, [&] {
        const auto found = outcomes.find(ticket);
        return found == outcomes.end() || found->second.done;
    });
    awaited.erase(ticket);
    const auto found = outcomes.find(ticket);
    if (found == outcomes.end())
        return Outcome{true, std::nullopt};
    if (!found->second.done)
        return Outcome{};
    Outcome outcome = std::move(found->second);
    outcomes.erase(found);
    return outcome;
}

void ImageDigester::drop(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    outcomes.erase(ticket);
}

void ImageDigester::clearReady() {
    uint64_t count;
    while (::read(ready, &count, sizeof count) > 0) {
    }
}

void ImageDigester::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || (!turns.empty() && !askerReads); });
        if (stopping)
            return;
        const uid_t user = turns.front();
        turns.pop_front();
        std::deque<Job>& jobs = lines[user];
        const Job job = jobs.front();
        jobs.pop_front();
        const bool wanted = outcomes.count(job.ticket) != 0;
        // A request that waited its whole time is no longer worth a read.
        const bool late = std::chrono::steady_clock::now() - job.asked > limits.maxTime;
        std::optional<RunningImage> image;
        if (wanted && !late) {
            reading = user;
            lock.unlock();
            image =
                source->read(job.processId, job.viewer, std::chrono::steady_clock::now() + limits.maxTime);
            lock.lock();
            reading.reset();
        }
        if (lines[user].empty())
            lines.erase(user);
        else
            turns.push_back(user);
        if (const auto found = outcomes.find(job.ticket); found != outcomes.end())
            found->second = Outcome{true, std::move(image)};
        // One its asker waits for is his at once; only one set aside needs the poll woken.
        const bool setAside = awaited.count(job.ticket) == 0;
        lock.unlock();
        changed.notify_all();
        if (setAside) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(ready, &one, sizeof one);
        }
        lock.lock();
    }
}

} // namespace zoclientd
