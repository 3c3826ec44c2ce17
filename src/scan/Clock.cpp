// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>

#include "ScanState.h"

namespace morvell {

// Milliseconds on the steady clock, which never goes back; only the difference between two
// readings means anything.
std::int64_t ClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t ElapsedSeconds(std::int64_t startMs) {
    // Truncated toward zero: 1999 ms gives 1 second.
    return static_cast<std::int64_t>(static_cast<double>(ClockMs() - startMs) / 1000.0);
}

}  // namespace morvell
