// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/FileLanes.h"

#include <algorithm>
#include <utility>

#include "digest/Descriptors.h"

namespace morvell {

namespace {

constexpr std::size_t kLaneStride = kLaneReadBytes + 4096 + 64;

}  // namespace

FileLanes::FileLanes(DigestAlgorithm algorithm, LaneInstructions set, int mostOpen)
    : digester_(algorithm, set),
      lanes_(static_cast<std::size_t>(digester_.Lanes())),
      buffer_(new unsigned char[lanes_.size() * kLaneStride]),
      mostBusy_(mostOpen > 0 ? std::min(mostOpen, Lanes()) : Lanes()) {}

unsigned char* FileLanes::Piece(int index) {
    return buffer_.get() + static_cast<std::size_t>(index) * kLaneStride;
}

bool FileLanes::Start(OpenedFile file, int tag, std::mutex* diskTurn) {
    const auto free =
        std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& l) { return !l.busy; });
    const auto index = static_cast<int>(free - lanes_.begin());
    Lane& lane = *free;
    lane.left = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
    lane.file = std::move(file);
    lane.tag = tag;
    lane.diskTurn = diskTurn;
    lane.busy = true;
    ++busy_;
    digester_.Start(index);
    bool waited = false;
    lane.fellShort = !FeedNext(index, &waited);
    return waited;
}

bool FileLanes::FeedNext(int index, bool* waited) {
    Lane& lane = lanes_[static_cast<std::size_t>(index)];
    unsigned char* piece = Piece(index);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(lane.left, kLaneReadBytes));
    const std::size_t got = ReadFully(lane.file.file.Get(), piece, want, lane.diskTurn, waited);
    if (got < want) return false;
    lane.left -= got;
    digester_.Feed(index, piece, got, lane.left == 0);
    return true;
}

void FileLanes::Finish(int index, const std::function<void(int, FileDigestResult)>& done) {
    Lane& lane = lanes_[static_cast<std::size_t>(index)];
    FileDigestResult result;
    result.stamp = lane.file.stamp;
    if (lane.fellShort)
        result.problem = kFellShort;
    else
        result.text = digester_.TakeText(index);
    lane.file = OpenedFile{};  // closes the file
    DescriptorsReleased();
    lane.busy = false;
    --busy_;
    done(lane.tag, std::move(result));
}

void FileLanes::Step(const std::function<void(int tag, FileDigestResult result)>& done) {
    for (;;) {
        bool finished = false;
        // A file that fell short is done without hashing the rest of it.
        for (int i = 0; i < Lanes(); ++i) {
            if (lanes_[static_cast<std::size_t>(i)].busy &&
                lanes_[static_cast<std::size_t>(i)].fellShort) {
                Finish(i, done);
                finished = true;
            }
        }
        if (finished || busy_ == 0) return;
        digester_.Run();
        for (int i = 0; i < Lanes(); ++i) {
            Lane& lane = lanes_[static_cast<std::size_t>(i)];
            if (!lane.busy) continue;
            switch (digester_.State(i)) {
                case LaneDigester::LaneState::kFinished:
                    Finish(i, done);
                    finished = true;
                    break;
                case LaneDigester::LaneState::kWantsInput:
                    lane.fellShort = !FeedNext(i);
                    break;
                default:
                    break;
            }
        }
        if (finished) return;
    }
}

}  // namespace morvell
