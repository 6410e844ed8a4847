#pragma once

// The held requests of one controller whose process's image is still being read. A request is
// handed to the controller once its image was read, or alone once its time is up; meanwhile the
// controller is given the requests behind it, so that one user's program costs the others nothing.

#include "driver/zoclientd/control/ImageDigester.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zoclientd {

class RecordsAwaitingImages {
public:
    // Past this many a controller is given no more requests until one is done.
    static constexpr size_t kMaxWaiting = 256;
    // How long the thread deciding for everyone waits for an image before setting its request aside.
    static constexpr std::chrono::microseconds kQuickWait{1000};

    RecordsAwaitingImages(ImageDigester& digester, uid_t viewer);
    ~RecordsAwaitingImages();
    RecordsAwaitingImages(const RecordsAwaitingImages&) = delete;
    RecordsAwaitingImages& operator=(const RecordsAwaitingImages&) = delete;

    // True with the image appended when it is read at once (within kQuickWait when `wait`); false
    // when the record waits here.
    bool complete(std::vector<uint8_t>& record, bool wait);
    // The first record done waiting: with its image, or alone when it could not be read in time.
    std::optional<std::vector<uint8_t>> next();
    bool full() const { return waiting.size() >= kMaxWaiting; }
    // Whether a record is done waiting, which its controller must be told.
    bool anyDone();
    // When the first record still waiting is given up; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;

private:
    struct Waiting {
        uint64_t ticket;
        std::vector<uint8_t> record;
        std::chrono::steady_clock::time_point deadline;
        ImageDigester::Outcome outcome;
    };

    void look();

    ImageDigester& digester;
    const uid_t viewer;
    std::deque<Waiting> waiting;
};

} // namespace zoclientd
