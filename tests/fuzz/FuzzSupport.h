#pragma once

// Shared by the libFuzzer targets of this folder.

#include "fixtures/fakes/ScriptedIO.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run like a crash, so libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// Cuts the rest of the input into pieces of 1 to maxPiece bytes, as a connection may deliver it.
inline std::vector<std::vector<uint8_t>> splitIntoPieces(FuzzedDataProvider& input, size_t maxPiece) {
    std::vector<std::vector<uint8_t>> pieces;
    while (input.remaining_bytes() > 0) {
        const size_t size = input.ConsumeIntegralInRange<size_t>(1, maxPiece);
        std::vector<uint8_t> piece = input.ConsumeBytes<uint8_t>(size);
        if (!piece.empty()) // the size may have taken the last bytes
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Fills a scripted connection from the input: pieces of bytes with, now and then, a read that
// has nothing yet (-2), and at the end the connection closed (0) or failing (-1).
inline void scriptConnection(FuzzedDataProvider& input, ScriptedIO& io) {
    io.setEndResult(input.ConsumeBool() ? 0 : -1);
    while (input.remaining_bytes() > 0) {
        const uint8_t step = input.ConsumeIntegral<uint8_t>();
        if (step < 16) {
            io.result(-2);
            continue;
        }
        io.bytes(input.ConsumeBytes<uint8_t>(step < 128 ? step % 16 + 1 : step));
    }
}
