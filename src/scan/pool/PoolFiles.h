// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "scan/ScanState.h"

namespace morvell {

// The files a digest pool works on and how far the job has taken them: the window of files that
// may be started (from the first the job has not taken, `Window` files at most), and whether the
// pool is ending. Its parts read it under the pool's one lock. Paths are read without it: a path
// never moves once a thread may start its file.
class PoolFiles {
  public:
    PoolFiles(int window, const StopRequest* stop) : window_(std::max(window, 1)), stop_(stop) {
        early_.reserve(static_cast<std::size_t>(window_));
    }

    // The listing found more files: the first window of them is copied, in room set aside at the
    // start, so that they never move while a thread reads one and the listing adds more (files
    // past that room cannot be started before the listing ends anyway).
    void Add(const std::string* paths, std::size_t count) {
        const std::size_t room = early_.capacity() - early_.size();
        for (std::size_t i = 0; i < std::min(count, room); ++i) early_.push_back(paths[i]);
        count_ = static_cast<int>(early_.size());
    }
    // The whole list, which stays in place for the files not yet taken.
    void EndOfList(const std::vector<std::string>& paths) {
        paths_ = &paths;
        count_ = static_cast<int>(paths.size());
        listing_ = false;
    }
    const std::string& PathOf(int index) const {
        const auto at = static_cast<std::size_t>(index);
        return at < early_.capacity() ? early_[at] : (*paths_)[at];
    }

    int Window() const { return window_; }
    int Count() const { return count_; }
    // The first file the job has not taken.
    int Consumed() const { return consumed_; }
    void Taken(int index) { consumed_ = index + 1; }
    // One past the last file that may be started now.
    int WindowEnd() const { return std::min(count_, consumed_ + window_); }
    // No file from `index` on will ever come.
    bool EndsBefore(int index) const { return index >= count_ && !listing_; }
    // Where file `index`'s state is kept in each part's ring of slots.
    std::size_t SlotOf(int index) const {
        return static_cast<std::size_t>(index) % static_cast<std::size_t>(window_);
    }

    // No file is started any more: the pool is ending, or the job asked to stop.
    bool Stopping() const { return ending_ || StopRequested(stop_); }
    bool JobStopped() const { return StopRequested(stop_); }
    void SetEnding() { ending_ = true; }

  private:
    const int window_;
    const StopRequest* const stop_;
    const std::vector<std::string>* paths_ = nullptr;
    std::vector<std::string> early_;
    int count_ = 0;        // files that may be started
    bool listing_ = true;  // more may come
    int consumed_ = 0;
    bool ending_ = false;
};

}  // namespace morvell
