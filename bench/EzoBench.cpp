// Texts of the Access Point: loading a catalogue document whose lines name wide, overlapping code
// ranges (the time per line must stay flat however wide the ranges and however many lines came
// before), and reading alert texts with many details (the time per detail must stay flat).
#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "base/xml/InputInterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

class DocumentInput : public InputInterface {
public:
    explicit DocumentInput(const std::string& text) : text(text) {}
    int read(char* buffer, int length) override {
        const size_t n = std::min(text.size() - position, static_cast<size_t>(length));
        std::memcpy(buffer, text.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }

private:
    const std::string& text;
    size_t position = 0;
};

// Lines of about 430 bytes, each naming a range of a billion codes that overlaps all the others.
std::string wideDocument(int lines) {
    std::string document;
    for (int line = 0; line < lines; ++line) {
        const uint32_t first = 7u * static_cast<uint32_t>(line);
        document += std::to_string(first) + "-" + std::to_string(first + 1000000000u) + " " +
                    std::string(410, static_cast<char>('a' + line % 26)) + "\n";
    }
    return document;
}

void BM_LoadWideRanges(benchmark::State& state) {
    const std::string document = wideDocument(static_cast<int>(state.range(0)));
    const bool replace = state.range(1) != 0;
    for (auto _ : state) {
        auto catalog = std::make_unique<EzoMessageCatalog>();
        DocumentInput input(document);
        catalog->load(input, false, replace);
        benchmark::DoNotOptimize(catalog->contains(500000000u));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// The text of an alert record: a code, a message and details "k=v" joined by ",".
std::string alertText(int details) {
    std::string text = "1032026 No such configuration ";
    for (int i = 0; i < details; ++i)
        text += (i > 0 ? "," : "") + std::string("k=v");
    return text;
}

void BM_ParseAlertText(benchmark::State& state) {
    const std::string text = alertText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Ezo error;
        error.parse(text.data(), static_cast<int>(text.size()));
        const Ezo queued(error); // as the alert that carries it
        benchmark::DoNotOptimize(queued.getDetails().getCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_LoadWideRanges)->ArgsProduct({{20, 2000, 20000}, {0, 1}});
// 4080 details fill the largest alert record.
BENCHMARK(BM_ParseAlertText)->Arg(40)->Arg(400)->Arg(4080);
