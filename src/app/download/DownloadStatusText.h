#pragma once

// What the download progress window shows for a phase of the download.

#include <cstdint>
#include <optional>
#include <string>

struct DownloadStatusText {
    std::string text;
    int position = 0; // 0 to 100

    // The window's text and position for a phase; none for a phase it does not show. received is
    // the answer's bytes so far (64-bit, so files past 4 GiB count right), length its content length
    // (-1 or 0: unknown).
    static std::optional<DownloadStatusText> of(uint32_t status, uint64_t received, int64_t length);
};
