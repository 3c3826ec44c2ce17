// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "window/WindowTexts.h"

namespace morvell {
namespace {

// The slow-file note gives the size in units of the tier limit (GB with the real one), rounded to
// two decimals, halves up, without trailing zeros.
TEST(SlowFileStatusText, SizeInUnitsOfTheLimitRoundedToTwoDecimalsHalvesUp) {
    struct Case {
        std::uint64_t size;
        std::uint64_t limit;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {1073741825ull, kTierLimit, "1"},
        {1610612736ull, kTierLimit, "1.5"},
        {2147483648ull, kTierLimit, "2"},
        {1207959552ull, kTierLimit, "1.13"},
        {1207852178ull, kTierLimit, "1.12"},
        {1079003158ull, kTierLimit, "1"},
        {1079110534ull, kTierLimit, "1.01"},
        {2142114939ull, kTierLimit, "2"},
        {1099511627776ull, kTierLimit, "1024"},
        {1001, 1000, "1"},
        {1500, 1000, "1.5"},
        {1125, 1000, "1.13"},
        {2000, 1000, "2"},
        {2999, 1000, "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlowFileStatusText(c.size, c.limit),
                  std::string(" 当前文件计算缓慢 (体积：") + c.shown + "GB)")
            << c.size << " of " << c.limit;
}

}  // namespace
}  // namespace morvell
