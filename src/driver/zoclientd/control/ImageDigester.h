#pragma once

// Reads the images that held connections' processes run, on a thread of its own, so that the one
// thread deciding for every user never waits on a file one user chose. Requests wait in a line per
// user (the process's), the lines served in turn, one read each: what one user asks for delays
// another's request by at most the read in progress and one read of each other user waiting. A
// request whose file's digest is kept is answered on the asking thread while no read is under way
// or waiting: it reads no file, so it costs that thread a bounded moment and passes nobody in the
// lines, and it spares the hand-over to the reader and back.

#include "driver/zoclientd/control/ProcessImageSource.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace zoclientd {

class ImageDigester {
public:
    struct Limits {
        uint64_t maxBytes = uint64_t{512} << 20;
        // Both for reading one file and for a request waiting its turn.
        std::chrono::milliseconds maxTime{2000};
        // Requests one user may have waiting; past it his are not read (see ask).
        size_t maxWaitingPerUser = 256;
        // Files whose digests are kept, shared among the users as ImageDigestTable says.
        size_t maxDigests = 4096;
    };
    // What became of a request: still read, or read (the image, or none that may be shown).
    struct Outcome {
        bool done = false;
        std::optional<RunningImage> image;
    };

    // Reads from /proc.
    explicit ImageDigester(Limits limits);
    ImageDigester() : ImageDigester(Limits{}) {}
    ImageDigester(Limits limits, std::unique_ptr<ProcessImageSource> source);
    ~ImageDigester();
    ImageDigester(const ImageDigester&) = delete;
    ImageDigester& operator=(const ImageDigester&) = delete;

    // A ticket for the image of the process as the viewer may see it.
    uint64_t ask(uint32_t processId, uid_t viewer);
    // The outcome, waiting for it until the deadline; a done outcome is handed out once.
    Outcome take(uint64_t ticket, std::chrono::steady_clock::time_point deadline);
    // Gives up a ticket not taken.
    void drop(uint64_t ticket);
    // Readable after a request was read that no take was waiting for: an eventfd, cleared by
    // clearReady.
    int readyFd() const { return ready; }
    void clearReady();

    const Limits limits;

private:
    struct Job {
        uint64_t ticket;
        uint32_t processId;
        uid_t viewer;
        std::chrono::steady_clock::time_point asked;
    };

    uint64_t enqueue(uint32_t processId, uid_t viewer, std::optional<uid_t> owner);
    // A ticket already done when the image came from a kept digest, read on this thread.
    std::optional<uint64_t> answerKept(uint32_t processId, uid_t viewer);
    void run();

    // Used by the reading thread only, but for ownerOf.
    const std::unique_ptr<ProcessImageSource> source;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uid_t, std::deque<Job>> lines;
    // The users with requests waiting, in the order they are served; the one being read joins
    // again at the back after his read, behind whoever came meanwhile.
    std::deque<uid_t> turns;
    std::optional<uid_t> reading;
    // An asker reads a kept image: the reader keeps off the source meanwhile.
    bool askerReads = false;
    std::unordered_map<uint64_t, Outcome> outcomes;
    // The tickets a take waits for now.
    std::unordered_set<uint64_t> awaited;
    uint64_t nextTicket = 1;
    bool stopping = false;
    int ready = -1;
    std::thread thread;
};

} // namespace zoclientd
