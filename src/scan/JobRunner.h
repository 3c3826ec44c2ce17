// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <thread>

namespace morvell {

// Runs one job at a time on a worker thread. The owner's thread (the window's) never waits: once
// the job has ended, its continuation is handed to `post`, which runs it on the owner's thread as
// soon as that thread's event loop gets to it.
class JobRunner {
  public:
    using Task = std::function<void()>;
    // Runs a task on the owner's thread, later; must be callable from any thread.
    using Post = std::function<void(Task)>;

    explicit JobRunner(Post post);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts `job` on a worker thread; once it has returned, the worker is joined and `then` runs
    // on the owner's thread. Returns false, and starts nothing, while another job is running.
    bool RunWorkerAndWait(Task job, Task then);
    bool Busy() const { return busy_; }

  private:
    Post post_;
    std::thread worker_;
    bool busy_ = false;  // owner's thread only
};

}  // namespace morvell
