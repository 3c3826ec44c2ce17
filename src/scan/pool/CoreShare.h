// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace morvell {

// The cores of the machine shared by folder jobs that run at once. Each job's digest threads
// work at most their share of the cores at a time, so that a thread's lanes, which cost the same
// whether they hold one large file or sixteen, are filled with the job's large files rather than
// each file taking a core of its own from the other job; once a job ends, the others' threads may
// work on every core.
class CoreShare {
  public:
    // `jobs` jobs share `cores` cores (0: the cores this process may run on).
    explicit CoreShare(int jobs, int cores = 0);
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;

    // How many of a pool's `threads` may work now: at least one.
    int Working(int threads) const;
    // One of the jobs ended (whether or not it ever digested a file): the others' pools hear of it.
    void JobEnded();

    // A pool hears through `changed` that Working may have grown, until it calls Unwatch. Called
    // with the share's lock held: `changed` must not call back into the share but for Working.
    int Watch(std::function<void()> changed);
    void Unwatch(int id);

  private:
    const int cores_;
    std::atomic<int> jobs_;
    std::mutex mutex_;
    std::map<int, std::function<void()>> watchers_;
    int nextId_ = 0;
};

}  // namespace morvell
