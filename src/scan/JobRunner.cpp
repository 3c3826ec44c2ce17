// SPDX-License-Identifier: GPL-3.0-or-later
#include "JobRunner.h"

#include <utility>

namespace morvell {

JobRunner::JobRunner(Post post) : post_(std::move(post)) {}

JobRunner::~JobRunner() {
    if (worker_.joinable()) worker_.join();
}

bool JobRunner::RunWorkerAndWait(Task job, Task then) {
    if (busy_) return false;
    busy_ = true;
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, job = std::move(job), then = std::move(then)]() mutable {
        job();
        post_([this, then = std::move(then)] {
            // The worker has posted this as its last act; joining only waits for it to return.
            if (worker_.joinable()) worker_.join();
            busy_ = false;
            if (then) then();
        });
    });
    return true;
}

}  // namespace morvell
