#pragma once

// The initial sequence numbers of a TCP flow's two sides that the flow tests run with: plain
// ones, and each side wrapping past 2^32 within its first segments.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zoclient::wfp::test {

struct SequenceStarts {
    const char* name;
    uint32_t applicationIss;
    uint32_t listenerIss;
};

inline auto sequenceStarts() {
    return ::testing::Values(SequenceStarts{"Plain", 1000, 500000},
                             SequenceStarts{"ApplicationWraps", 0xFFFFFFF5, 500000},
                             SequenceStarts{"ListenerWraps", 1000, 0xFFFFFFFE});
}

inline std::string nameOfStarts(const ::testing::TestParamInfo<SequenceStarts>& info) {
    return info.param.name;
}

} // namespace zoclient::wfp::test
