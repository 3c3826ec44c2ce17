// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Descriptors as a resource the digests share: how many the process may still open, and what an
// open does that finds none free. Running out is a moment's state while the listing, the digest
// threads and the files opened ahead all hold some: such an open waits for one to come back and
// tries again, and only a process that gets none back for long gives up on the file.

#include <chrono>
#include <cstdint>
#include <functional>

namespace morvell {

// Whether a call failed for want of descriptors: the process's own (EMFILE) or the system's
// (ENFILE).
bool OutOfDescriptors(int error);

// Descriptors the process may still open: its limit less those it holds now (a large number where
// the limit is very high or none).
int FreeDescriptors();

// Told by a holder that it closed descriptors, so that an open waiting for one tries again at once.
void DescriptorsReleased();

// How long an open waits for a descriptor, in all and with none coming back.
inline constexpr std::chrono::milliseconds kDescriptorQuietWait{2000};
inline constexpr std::chrono::milliseconds kDescriptorMostWait{30000};

// The waits of one open that failed for want of descriptors, made before its first try.
// Again waits until a descriptor comes back (DescriptorsReleased) or a back-off passes (longer each
// time, so that a release nobody announced is found as well), and tells whether to try again:
// false once none has come back for kDescriptorQuietWait, or after kDescriptorMostWait in all.
// Once one open has given up, the others give up at once until a descriptor comes back: a process
// truly out of them ends its job instead of waiting seconds on every file.
class DescriptorWait {
  public:
    DescriptorWait();
    bool Again();

  private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t seen_;
    Clock::time_point started_;
    Clock::time_point lastRelease_;
    std::chrono::milliseconds backOff_{1};
};

// Runs `attempt` (an open of some kind, giving 0 or the errno it failed with) and again while it
// fails for want of descriptors and a DescriptorWait lets it; `onShortage` runs before each wait.
// Gives the last attempt's result.
template <typename Attempt>
int WithDescriptorWaits(Attempt&& attempt, const std::function<void()>& onShortage = {}) {
    DescriptorWait wait;
    for (;;) {
        const int error = attempt();
        if (!OutOfDescriptors(error)) return error;
        if (onShortage) onShortage();
        if (!wait.Again()) return error;
    }
}

}  // namespace morvell
