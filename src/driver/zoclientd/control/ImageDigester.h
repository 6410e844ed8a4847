#pragma once

// Reads the images that held connections' processes run, on a thread of its own, so that the one
// thread deciding for every user never waits on a file one user chose. A digest is kept per file
// (device, inode, size, change time) and bought once; a file larger than the bound, or not read
// whole within its time, makes its process one whose image cannot be read; so does one on a file
// system a user's program serves (FUSE), where no time bound would hold. The image is given only
// to a viewer who could look at it himself: root, the process's own user, or anyone when the file
// and every folder above it are open to all.

#include "base/system/RunningImage.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace zoclientd {

class ImageDigester {
public:
    struct Limits {
        uint64_t maxBytes = uint64_t{512} << 20;
        // Both for reading one file and for a request waiting its turn.
        std::chrono::milliseconds maxTime{2000};
    };
    // What became of a request: still read, or read (the image, or none that may be shown).
    struct Outcome {
        bool done = false;
        std::optional<RunningImage> image;
    };

    explicit ImageDigester(Limits limits);
    ImageDigester() : ImageDigester(Limits{}) {}
    ~ImageDigester();
    ImageDigester(const ImageDigester&) = delete;
    ImageDigester& operator=(const ImageDigester&) = delete;

    // A ticket for the image of the process as the viewer may see it.
    uint64_t ask(uint32_t processId, uid_t viewer);
    // The outcome, waiting for it until the deadline; a done outcome is handed out once.
    Outcome take(uint64_t ticket, std::chrono::steady_clock::time_point deadline);
    // Gives up a ticket not taken.
    void drop(uint64_t ticket);
    // Readable after a request was read: an eventfd, cleared by clearReady.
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
    using FileKey = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t>;

    void run();
    std::optional<RunningImage> read(const Job& job);
    std::string digestOf(int fd, const FileKey& key, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::unordered_map<uint64_t, Outcome> outcomes;
    // Touched by the reading thread only.
    std::map<FileKey, std::string> digests;
    uint64_t nextTicket = 1;
    bool stopping = false;
    int ready = -1;
    std::thread thread;
};

} // namespace zoclientd
