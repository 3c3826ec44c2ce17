// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/FileLanes.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "digest/Descriptors.h"

namespace morvell {

namespace {

// What a lane keeps of a read: none when it went well.
std::optional<Failure> StopOf(const Done& read) {
    if (read) return std::nullopt;
    return read.Why();
}

// A piece's room, a little more than a piece apart (see buffer_).
std::size_t StrideFor(std::size_t piece) {
    return (std::max<std::size_t>(piece, 1) + 4095) / 4096 * 4096 + 4096 + 64;
}

}  // namespace

FileLanes::FileLanes(DigestAlgorithm algorithm, LaneInstructions set, int mostOpen,
                     std::size_t piece, DirectReads direct)
    : digester_(algorithm, set),
      lanes_(static_cast<std::size_t>(digester_.Lanes())),
      piece_(std::max<std::size_t>(piece, 1)),
      stride_(StrideFor(piece_)),
      directReads_(direct),
      buffer_(new unsigned char[lanes_.size() * stride_]),
      mostBusy_(mostOpen > 0 ? std::min(mostOpen, Lanes()) : Lanes()) {}

unsigned char* FileLanes::Piece(int index) {
    return buffer_.get() + static_cast<std::size_t>(index) * stride_;
}

void FileLanes::AdviseAhead(Lane& lane) {
    const auto size = static_cast<std::uint64_t>(lane.file.stamp.size);
    // Where reads take turns on a disk that seeks slowly, advice for every lane at once would
    // bring back the seeking the turns are there to spare.
    if (size <= 2 * kLaneAdviseBytes || lane.diskTurn) return;
    // The bytes read past the cache are not asked for: they would fill the cache for nothing.
    const std::uint64_t end = lane.direct ? lane.direct->From() : size;
    const std::uint64_t at = size - lane.left;
    while (lane.advised < end && lane.advised < at + 2 * kLaneAdviseBytes) {
        const std::uint64_t step = std::min(kLaneAdviseBytes, end - lane.advised);
        ::posix_fadvise(lane.file.file.Get(), static_cast<off_t>(lane.advised),
                        static_cast<off_t>(step), POSIX_FADV_WILLNEED);
        lane.advised += step;
    }
}

bool FileLanes::Start(OpenedFile file, int tag, std::mutex* diskTurn) {
    const auto free =
        std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& l) { return !l.busy; });
    const auto index = static_cast<int>(free - lanes_.begin());
    Lane& lane = *free;
    lane.left = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
    lane.advised = 0;
    // Small files (most of them) pay for no advice: the pool asks for their bytes ahead.
    if (lane.left > 2 * kLaneAdviseBytes)
        ::posix_fadvise(file.file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    lane.file = std::move(file);
    lane.tag = tag;
    lane.diskTurn = diskTurn;
    StartDirect(lane);
    lane.busy = true;
    ++busy_;
    digester_.Start(index);
    bool waited = false;
    lane.stopped = StopOf(FeedNext(index, &waited));
    return waited;
}

void FileLanes::StartDirect(Lane& lane) {
    // A spinning disk's turns keep to one file's reads at a time: no reader running ahead there.
    if (lane.diskTurn) return;
    lane.direct = DirectReader::StartFor(
        lane.file.file.Get(), 0, static_cast<std::uint64_t>(lane.file.stamp.size), directReads_);
}

Done FileLanes::FeedDirect(int index) {
    Lane& lane = lanes_[static_cast<std::size_t>(index)];
    const Outcome<DirectReader::Piece> piece = lane.direct->Next();
    if (!piece) return piece.Why();
    lane.left -= piece->size;
    digester_.Feed(index, piece->data, piece->size, lane.left == 0);
    return {};
}

Done FileLanes::FeedNext(int index, bool* waited) {
    Lane& lane = lanes_[static_cast<std::size_t>(index)];
    const auto size = static_cast<std::uint64_t>(lane.file.stamp.size);
    if (lane.direct && size - lane.left >= lane.direct->From()) return FeedDirect(index);
    unsigned char* piece = Piece(index);
    // Up to where the reader's pieces begin, when there is one.
    const std::uint64_t end = lane.direct ? lane.direct->From() : size;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - (size - lane.left), piece_));
    AdviseAhead(lane);
    if (Done read = ReadWhole(lane.file.file.Get(), piece, want, lane.diskTurn, waited); !read)
        return read;
    lane.left -= want;
    digester_.Feed(index, piece, want, lane.left == 0);
    return {};
}

void FileLanes::Finish(int index, const std::function<void(int, FileDigestResult)>& done) {
    Lane& lane = lanes_[static_cast<std::size_t>(index)];
    FileDigestResult result;
    result.stamp = lane.file.stamp;
    if (lane.stopped)
        result.problem = lane.stopped->Text();
    else
        result.text = digester_.TakeText(index);
    lane.direct.reset();       // stops its reads before the file closes
    lane.file = OpenedFile{};  // closes the file
    DescriptorsReleased();
    lane.busy = false;
    --busy_;
    done(lane.tag, std::move(result));
}

void FileLanes::Step(const std::function<void(int tag, FileDigestResult result)>& done,
                     bool oneRound) {
    for (;;) {
        bool finished = false;
        // A file that fell short is done without hashing the rest of it.
        for (int i = 0; i < Lanes(); ++i) {
            if (lanes_[static_cast<std::size_t>(i)].busy &&
                lanes_[static_cast<std::size_t>(i)].stopped) {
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
                    lane.stopped = StopOf(FeedNext(i));
                    break;
                default:
                    break;
            }
        }
        if (finished || oneRound) return;
    }
}

}  // namespace morvell
