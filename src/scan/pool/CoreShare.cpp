// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoreShare.h"

#include <algorithm>

#include "scan/DigestPool.h"

namespace morvell {

CoreShare::CoreShare(int jobs, int cores)
    : cores_(cores > 0 ? cores : DigestThreadCount(0)), jobs_(std::max(jobs, 1)) {}

int CoreShare::Working(int threads) const {
    const int jobs = std::max(jobs_.load(std::memory_order_acquire), 1);
    // Each job gets an even split of the cores, capped at the pool's threads and never below one:
    // 8 cores over 3 jobs gives 2, and after one job ends it gives 4.
    return std::clamp(cores_ / jobs, 1, std::max(threads, 1));
}

void CoreShare::JobEnded() {
    std::lock_guard lock(mutex_);
    jobs_.fetch_sub(1, std::memory_order_acq_rel);
    // Callbacks run under the lock, so once Unwatch returns, that watcher is never called again.
    for (const auto& [id, changed] : watchers_) changed();
}

int CoreShare::Watch(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    watchers_.emplace(nextId_, std::move(changed));
    return nextId_++;
}

void CoreShare::Unwatch(int id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
}

}  // namespace morvell
