// SPDX-License-Identifier: GPL-3.0-or-later
#include "Jobs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "DigestPool.h"
#include "FolderListing.h"
#include "PathFilter.h"

namespace morvell {

namespace {

// The lists and counters of ScanState one folder job fills.
struct FolderSide {
    JobPhase phase;
    PathColumn& paths;
    DigestColumn& digests;
    std::int32_t& fileCount;
    std::int32_t& prefixLength;
    std::int32_t& emptyCount;
    bool Original() const { return phase == JobPhase::kOriginalFolder; }
};

FolderSide SideOf(ScanState& state, JobPhase phase) {
    if (phase == JobPhase::kOriginalFolder)
        return {phase,
                state.OriginalPaths,
                state.OriginalDigests,
                state.OriginalFileCount,
                state.OriginalPrefixLength,
                state.OriginalEmptyCount};
    return {phase,
            state.ComparisonPaths,
            state.ComparisonDigests,
            state.ComparisonFileCount,
            state.ComparisonPrefixLength,
            state.ComparisonEmptyCount};
}

// Start: the side's lists emptied for the files the job keeps, in listing order, under the
// folder's joined text.
void ClearSide(ScanState& state, FolderSide& side, std::string_view folder, std::size_t listed) {
    side.paths.SetFolder(JoinedFolderText(folder));
    side.digests.clear();
    if (side.Original()) {
        state.OriginalNumbers.clear();
        state.OriginalNumbers.reserve(listed);
    } else {
        state.ComparisonStamps.clear();
        state.ComparisonStamps.reserve(listed);
    }
    side.digests.reserve(listed);
}

// List: the folder's files in listing order. Each folder's files go to the digest threads as soon
// as it is read, so that digesting starts while the listing goes on.
void ListFiles(ScanState& state, FolderSide& side, const FolderJobSettings& settings,
               JobObserver& observer, DigestPool& pool, std::vector<std::string>& listed) {
    const FolderProblem onProblem = [&](const std::string& folder, int error) {
        const std::string reason = std::generic_category().message(error);
        observer.Unreadable({side.phase, folder, true, reason});
    };
    std::size_t added = 0;
    const auto onFolderListed = [&](std::size_t count) {
        pool.Add(listed.data() + added, count - added);
        added = count;
    };
    // A run stopped before this job began lists nothing: the job ends at once with no files.
    int count = 0;
    if (!StopRequested(state.Stop))
        count = ListFolderFiles(settings.folder, listed, settings.includeSubfolders, onProblem,
                                onFolderListed, settings.filter);
    pool.EndOfList(listed);
    side.fileCount = count;
    side.prefixLength = PrefixLength(settings.folder);
    ClearSide(state, side, settings.folder, listed.size());
    observer.Listed(side.phase, count, listed);
}

// The digest settings of a job: on a disk that says it spins, the reads of large files may take
// turns, so that the disk streams one of them at a time instead of seeking between several
// (DigestPool asks the device whether its seeks are slow before any read takes a turn).
FileDigestSettings DigestSettingsOf(const FolderJobSettings& settings, int threads) {
    FileDigestSettings digest = settings.digest;
    if (threads > 1 && !digest.diskTurn && OnRotationalDisk(settings.folder))
        digest.diskTurn = std::make_shared<std::mutex>();
    return digest;
}

// One file's result, in listing order: a file that gives a digest is kept and reported (a row
// for the original folder, a stamp kept for the comparison folder); the others are dropped, the
// next row keeping its own number.
void KeepResult(ScanState& state, FolderSide& side, std::size_t at, std::string_view path,
                const FileDigestResult& result, FolderCounts& counts, JobObserver& observer) {
    const int number = static_cast<int>(at) + 1;
    if (result.zeroBytes) ++side.emptyCount;
    const EventDigest digest(result.text);
    observer.FileDone({side.phase, number, path, result.stamp.size, digest, result.zeroBytes,
                       result.stamp.device, result.stamp.inode, result.stamp.mtimeNs,
                       result.stamp.ctimeNs});
    if (digest.empty()) {
        if (!result.zeroBytes)
            observer.Unreadable(
                {side.phase, path, false, result.problem.empty() ? kNoDigest : result.problem});
        return;
    }
    const auto kept = static_cast<std::size_t>(counts.kept++);
    counts.empty = side.emptyCount;
    counts.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(result.stamp.size, 0));
    observer.FolderProgress(side.phase, counts);
    side.paths.push_back(path);
    side.digests.push_back(result.text);
    if (side.Original()) {
        state.OriginalNumbers.push_back(number);
        observer.RowAdded(
            {static_cast<int>(kept), number, RelativeName(path, side.prefixLength), digest});
    } else {
        state.ComparisonStamps.push_back(result.stamp);
    }
}

// Digest in listing order: each file that gives a digest is kept and reported.
int DigestInListingOrder(ScanState& state, FolderSide& side, const FolderJobSettings& settings,
                         JobObserver& observer, DigestPool& pool,
                         const std::vector<std::string>& listed) {
    const std::uint64_t tierLimit = settings.digest.tierLimit;
    FolderCounts counts;
    counts.listed = side.fileCount;
    bool slow = false;
    const std::function<void(std::uint64_t)> onSlowFile = [&](std::uint64_t size) {
        slow = true;
        observer.SlowFile(side.phase, size, tierLimit);
    };
    for (int i = 0; i < side.fileCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Stopped: the files from here on were never started, and the job ends with those before.
        std::optional<FileDigestResult> taken = pool.TakeUnlessStopped(i, onSlowFile);
        if (!taken) break;
        if (slow) {
            observer.SlowFileDone(side.phase);
            slow = false;
        }
        KeepResult(state, side, at, listed[at], *taken, counts, observer);
    }
    return counts.kept;
}

// Finish: OriginalDigests keeps one entry per listed file, those past the kept ones without a
// digest.
void EndSide(FolderSide& side) {
    if (side.Original()) side.digests.resize(static_cast<std::size_t>(side.fileCount));
}

void FolderJob(ScanState& state, JobObserver& observer, const FolderJobSettings& settings,
               JobPhase phase) {
    state.SetJobDone(false);
    FolderSide side = SideOf(state, phase);
    observer.PhaseStarted(phase);
    // Several files are digested at once; their results still come in listing order, so every
    // row, number and text is what digesting them one after another gives.
    const int threads = DigestThreadCount(settings.digestThreads);
    std::vector<std::string> listed;  // outlives the pool, which reads the paths from it
    DigestPool pool({.settings = DigestSettingsOf(settings, threads),
                     .threads = threads,
                     .largeFirst = settings.largeFileFirstBytes,
                     .stop = state.Stop,
                     .descriptorShare = settings.descriptorShare,
                     .cores = settings.cores});
    ListFiles(state, side, settings, observer, pool, listed);
    DigestInListingOrder(state, side, settings, observer, pool, listed);
    EndSide(side);
    observer.PhaseEnded(phase, ElapsedSeconds(state.JobStartMs));
    state.SetJobDone(true);
}

// The index's hash of a digest's bytes, keyed afresh in each process. A digest list may hold any
// digests its maker chose; with a fixed hash, digests chosen to collide (as can be done for the
// standard library's) would put them all in one chain and make the matching take hours. With keys
// the list's maker cannot know, two digests collide with a chance of about 2^-32 (a sum of
// products of 32-bit halves plus keys over every 8 bytes), and every byte counts.
std::size_t KeyedHash(std::string_view bytes) {
    static const std::array<std::uint32_t, 34> kKeys = [] {
        std::array<std::uint32_t, 34> keys{};
        try {
            std::random_device random;
            for (std::uint32_t& key : keys) key = random();
        } catch (const std::exception&) {
            // No source of randomness: the clock still keeps the keys from being known ahead.
            std::mt19937 generator(static_cast<std::uint32_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()));
            for (std::uint32_t& key : keys) key = static_cast<std::uint32_t>(generator());
        }
        return keys;
    }();
    std::uint64_t sum = bytes.size();
    std::size_t k = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        std::uint32_t halves[2] = {0, 0};
        std::memcpy(halves, bytes.data() + at, std::min<std::size_t>(8, bytes.size() - at));
        const std::uint32_t low = halves[0] + kKeys[k % kKeys.size()];
        const std::uint32_t high = halves[1] + kKeys[(k + 1) % kKeys.size()];
        sum += static_cast<std::uint64_t>(low) * high;
        k += 2;
    }
    // The slots take the low bits: mix the sum's high bits into them.
    sum ^= sum >> 33;
    sum *= 0xff51afd7ed558ccdULL;
    sum ^= sum >> 33;
    return static_cast<std::size_t>(sum);
}

// Open-addressing index of the comparison digests: each distinct digest leads to the chain of its
// positions in ascending list order.
class DigestIndex {
  public:
    explicit DigestIndex(const DigestColumn& digests)
        : digests_(digests), next_(digests.size(), -1) {
        std::size_t capacity = 16;
        while (capacity < digests.size() * 2) capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{});
        // Walking backwards and pushing each position in front keeps every chain ascending.
        Ahead ahead(*this, digests);
        for (std::size_t c = digests.size(); c-- > 0;) {
            if (c >= kAhead) ahead.Ask(c - kAhead);
            if (!digests.Has(c)) continue;  // a file without digest can match nothing
            const std::size_t hash = ahead.HashOf(c);
            Slot& slot = Find(digests, c, hash);
            if (slot.head >= 0) next_[c] = slot.head;
            slot.head = static_cast<std::int32_t>(c);
            slot.tag = static_cast<std::uint32_t>(hash);
        }
    }

    // The slots of a column's entries, asked for some entries ahead of their lookup: each lands
    // anywhere in the table, and a lookup that waits for its slot waits for memory. The hashes are
    // kept until the lookup.
    static constexpr std::size_t kAhead = 16;
    class Ahead {
      public:
        Ahead(const DigestIndex& index, const DigestColumn& column)
            : index_(index), column_(column) {}
        void Ask(std::size_t at) {
            if (!column_.Has(at)) return;
            const std::size_t hash = Hash(column_.Bytes(at));
            hashes_[at % hashes_.size()] = {at, hash};
            __builtin_prefetch(index_.slots_.data() + (hash & index_.mask_));
        }
        // Entry `at`'s hash: the one kept when it was asked for, else made now.
        std::size_t HashOf(std::size_t at) const {
            const Kept& kept = hashes_[at % hashes_.size()];
            return kept.at == at ? kept.hash : Hash(column_.Bytes(at));
        }

      private:
        struct Kept {
            std::size_t at = SIZE_MAX;
            std::size_t hash = 0;
        };
        const DigestIndex& index_;
        const DigestColumn& column_;
        std::array<Kept, 2 * kAhead> hashes_{};
    };

    // First position of the chain of `column`'s entry `at`, or -1; `hash` is its hash.
    std::int32_t Head(const DigestColumn& column, std::size_t at, std::size_t hash) {
        if (!column.Has(at)) return -1;
        return Find(column, at, hash).head;
    }
    std::int32_t Next(std::int32_t position) const {
        return next_[static_cast<std::size_t>(position)];
    }

  private:
    struct Slot {
        std::int32_t head = -1;
        std::uint32_t tag = 0;
    };

    static std::size_t Hash(std::string_view bytes) { return KeyedHash(bytes); }

    Slot& Find(const DigestColumn& column, std::size_t at, std::size_t hash) {
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t i = hash & mask_;
        while (true) {
            Slot& slot = slots_[i];
            if (slot.head < 0) return slot;
            if (slot.tag == tag && column.Same(at, digests_, static_cast<std::size_t>(slot.head)))
                return slot;
            i = (i + 1) & mask_;
        }
    }

    const DigestColumn& digests_;
    std::vector<std::int32_t> next_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

void OrderListedFiles(ListedFolder& list) {
    list.order = ListedFolder::Order{
        list.includeSubfolders,
        ListingOrder(
            list.size(), [&](std::size_t i) { return list.names[i]; }, list.includeSubfolders)};
}

namespace {

// The listed files in the order the job takes them: the listing's order (made ahead, or now), less
// the files the filter leaves out.
std::vector<std::size_t> TakenOrder(ListedFolder& list) {
    if (!list.order || list.order->includeSubfolders != list.includeSubfolders)
        OrderListedFiles(list);
    std::vector<std::size_t> order = std::move(list.order->indices);
    list.order.reset();
    if (list.filter && !list.filter->Empty())
        std::erase_if(order,
                      [&](std::size_t i) { return !list.filter->TakesListedFile(list.names[i]); });
    return order;
}

// A list's zero-byte files, which keep no digest and get no row: their places in the taken order
// and their names, for their reports.
struct EmptyFiles {
    std::vector<std::size_t> at;
    NameColumn names;
};

// The entries come in listing order from all over the list's columns: each one's memory is asked
// for some entries ahead, so that the loads overlap instead of each waiting in turn.
constexpr std::size_t kPlaceAhead = 32;
constexpr std::size_t kBytesAhead = 16;

// The names of the files that have a digest into the side's paths in the taken order, with their
// numbers (original side); the zero-byte files' into `empty`, and out of `order`, which then
// holds the kept files only. Stopped, the files from there on are left out. Returns how many
// files of the taken order it went through. The list's names are released after: each of the
// list's columns goes as soon as the side's own is made of it, so that a side never holds two
// copies of more than one column.
std::size_t TakeNames(ScanState& state, FolderSide& side, ListedFolder& list,
                      std::vector<std::size_t>& order, EmptyFiles& empty) {
    side.paths.reserve(order.size(), list.names.ByteCount());
    std::size_t kept = 0;
    std::size_t at = 0;
    for (; at < order.size(); ++at) {
        if (StopRequested(state.Stop)) break;
        if (at + kPlaceAhead < order.size()) {
            const std::size_t ahead = order[at + kPlaceAhead];
            list.names.PrefetchPlace(ahead);
            list.digests.PrefetchFlag(ahead);
        }
        if (at + kBytesAhead < order.size()) list.names.PrefetchBytes(order[at + kBytesAhead]);
        const std::size_t index = order[at];
        if (list.ZeroBytes(index)) {
            empty.at.push_back(at);
            empty.names.push_back(list.names[index]);
            continue;
        }
        side.paths.PushRelative(list.names[index]);
        if (side.Original()) state.OriginalNumbers.push_back(static_cast<std::int32_t>(at) + 1);
        order[kept++] = index;
    }
    order.resize(kept);
    list.names.Release();
    return at;
}

// The kept files' digests into the side's, in the taken order; the list's are released after.
void TakeDigests(FolderSide& side, ListedFolder& list, const std::vector<std::size_t>& kept) {
    for (std::size_t at = 0; at < kept.size(); ++at) {
        if (at + kBytesAhead < kept.size()) list.digests.Prefetch(kept[at + kBytesAhead]);
        const std::size_t index = kept[at];
        side.digests.PushBytes(list.digests.Bytes(index), list.digests.Composite(index));
    }
    list.digests.Release();
}

// The kept files' sizes in the taken order, none where the list gives none; the list's are
// released after.
std::vector<std::int64_t> TakeSizes(ListedFolder& list, const std::vector<std::size_t>& kept) {
    std::vector<std::int64_t> sizes;
    if (list.sizes.empty()) return sizes;
    sizes.reserve(kept.size());
    for (std::size_t at = 0; at < kept.size(); ++at) {
        if (at + kBytesAhead < kept.size())
            __builtin_prefetch(list.sizes.data() + kept[at + kBytesAhead]);
        sizes.push_back(list.sizes[kept[at]]);
    }
    std::vector<std::int64_t>().swap(list.sizes);
    return sizes;
}

// Reports the first `files` taken files in listing order, as digesting them would (KeepResult),
// from what the side now holds: a file with a digest gets its progress and its row (original side)
// or its stamp (comparison side). Stopped, the files from there on are reported as never started,
// and the side keeps only those before.
void ReportListed(ScanState& state, FolderSide& side, std::size_t files, std::string_view joined,
                  const EmptyFiles& empty, const std::vector<std::int64_t>& sizes,
                  JobObserver& observer) {
    FolderCounts counts;
    counts.listed = side.fileCount;
    std::string path(joined);
    FileStamp stamp;  // a list tells a file's size at most
    std::size_t nextEmpty = 0;
    for (std::size_t at = 0; at < files; ++at) {
        if (StopRequested(state.Stop)) break;
        const int number = static_cast<int>(at) + 1;
        path.resize(joined.size());
        if (nextEmpty < empty.at.size() && empty.at[nextEmpty] == at) {
            ++side.emptyCount;
            path += empty.names[nextEmpty++];
            observer.FileDone({side.phase, number, path, 0, EventDigest(), true});
            continue;
        }
        const auto kept = static_cast<std::size_t>(counts.kept++);
        path += side.paths.Relative(kept);
        stamp.size = sizes.empty() ? -1 : sizes[kept];
        const EventDigest digest =
            EventDigest::OfBytes(side.digests.Bytes(kept), side.digests.Composite(kept));
        observer.FileDone({side.phase, number, path, stamp.size, digest, false});
        counts.empty = side.emptyCount;
        counts.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(stamp.size, 0));
        observer.FolderProgress(side.phase, counts);
        if (side.Original())
            observer.RowAdded(
                {static_cast<int>(kept), number, RelativeName(path, side.prefixLength), digest});
        else
            state.ComparisonStamps.push_back(stamp);
    }
    const auto kept = static_cast<std::size_t>(counts.kept);
    side.paths.resize(kept);
    side.digests.resize(kept);
    if (side.Original()) state.OriginalNumbers.resize(kept);
}

// A folder job over a digest list: the listed files in the order the folder's listing would give
// them, each with the digest the list holds, reported as digesting them would. The side's lists
// are made first, one column at a time, then reported from.
void ListJob(ScanState& state, JobObserver& observer, ListedFolder list, JobPhase phase) {
    state.SetJobDone(false);
    FolderSide side = SideOf(state, phase);
    observer.PhaseStarted(phase);
    std::vector<std::size_t> order = TakenOrder(list);
    side.fileCount = static_cast<std::int32_t>(order.size());
    side.prefixLength = PrefixLength(list.folder);
    ClearSide(state, side, list.folder, order.size());
    const std::string joined = JoinedFolderText(list.folder);
    observer.Listed(phase, side.fileCount, {});

    EmptyFiles empty;
    const std::size_t reached = TakeNames(state, side, list, order, empty);
    TakeDigests(side, list, order);
    const std::vector<std::int64_t> sizes = TakeSizes(list, order);
    std::vector<std::size_t>().swap(order);
    ReportListed(state, side, reached, joined, empty, sizes, observer);
    EndSide(side);
    observer.PhaseEnded(phase, ElapsedSeconds(state.JobStartMs));
    state.SetJobDone(true);
}

// Index: the last matching's pairs cleared, the three comparison lists kept parallel whatever
// filled them.
void ClearPairs(ScanState& state) {
    state.OriginalEmptyCount = 0;
    state.ComparisonEmptyCount = 0;
    state.MatchedCount = 0;
    state.MatchedOriginalPaths.SetFolder(state.OriginalPaths.Folder());
    state.MatchedComparisonPaths.SetFolder(state.ComparisonPaths.Folder());
    state.MatchedComparisonStamps.clear();
    state.TakenNames.clear();
    state.TakenStamps.clear();
    state.TakenStarts.assign(1, 0);
    state.ContentTakenEarlier.clear();
    state.ComparisonPaths.resize(state.ComparisonDigests.size());
    state.ComparisonStamps.resize(state.ComparisonDigests.size());
    const std::size_t mostPairs =
        std::min(state.OriginalDigests.size(), state.ComparisonDigests.size());
    // Room for the most the matching can take: room never written costs no memory, growing
    // copies what was taken so far.
    state.MatchedOriginalPaths.reserve(mostPairs, state.OriginalPaths.RelativeBytes());
    state.MatchedComparisonPaths.reserve(mostPairs, state.ComparisonPaths.RelativeBytes());
    state.MatchedComparisonStamps.reserve(mostPairs);
    state.TakenNames.reserve(state.ComparisonPaths.size(), state.ComparisonPaths.RelativeBytes());
    state.TakenStamps.reserve(state.ComparisonPaths.size());
    state.TakenStarts.reserve(state.OriginalDigests.size() + 1);
}

// Match and report: each original row, in table order, takes every remaining comparison entry of
// its digest. All entries of one digest go to the first row with that digest, so a chain is
// consumed whole and one mark per chain head is enough: the row that took it, so that a later row
// of the same digest knows whose its content is. Returns which entries were taken.
std::vector<char> MatchRows(ScanState& state, DigestIndex& index, JobObserver& observer) {
    std::vector<char> consumed(state.ComparisonDigests.size(), 0);
    std::vector<std::int32_t> takenBy(state.ComparisonDigests.size(), -1);
    const DigestColumn& originals = state.OriginalDigests;
    const int rows = static_cast<int>(originals.size());
    std::vector<std::string_view> names;  // views into ComparisonPaths, unchanged until the end
    std::vector<FileStamp> stamps;
    DigestIndex::Ahead ahead(index, originals);
    for (int r = 0; r < rows; ++r) {
        if (StopRequested(state.Stop)) break;  // the rows matched so far keep their pairs
        observer.MatchingProgress(r + 1, rows, state.OriginalFileCount);
        const auto at = static_cast<std::size_t>(r);
        if (at + DigestIndex::kAhead < originals.size()) ahead.Ask(at + DigestIndex::kAhead);
        const std::int32_t head = index.Head(originals, at, ahead.HashOf(at));
        if (head >= 0 && consumed[static_cast<std::size_t>(head)])
            state.ContentTakenEarlier.push_back({r, takenBy[static_cast<std::size_t>(head)]});
        if (head >= 0 && !consumed[static_cast<std::size_t>(head)]) {
            takenBy[static_cast<std::size_t>(head)] = r;
            names.clear();
            stamps.clear();
            for (std::int32_t c = head; c >= 0; c = index.Next(c)) {
                const auto pos = static_cast<std::size_t>(c);
                consumed[pos] = 1;
                names.push_back(state.ComparisonName(pos));
                stamps.push_back(state.ComparisonStamps[pos]);
                state.TakenNames.push_back(names.back());
                state.TakenStamps.push_back(stamps.back());
            }
            ++state.MatchedCount;
            state.MatchedOriginalPaths.PushRelative(at < state.OriginalPaths.size()
                                                        ? state.OriginalPaths.Relative(at)
                                                        : std::string_view());
            state.MatchedComparisonPaths.PushRelative(
                state.ComparisonPaths.Relative(static_cast<std::size_t>(head)));
            state.MatchedComparisonStamps.push_back(
                state.ComparisonStamps[static_cast<std::size_t>(head)]);
            observer.RowMatched({r, names, state.MatchedCount, stamps});
        }
        state.TakenStarts.push_back(static_cast<std::int32_t>(state.TakenNames.size()));
    }
    return consumed;
}

// Drop matched: what matched leaves the comparison lists; the rest keeps its order.
void DropMatched(ScanState& state, const std::vector<char>& consumed) {
    state.ComparisonDigests.DropFlagged(consumed);
    state.ComparisonPaths.DropFlagged(consumed);
    state.ComparisonStamps.DropFlagged(consumed);
}

}  // namespace

void OriginalJob(ScanState& state, JobObserver& observer, const FolderJobSettings& settings) {
    FolderJob(state, observer, settings, JobPhase::kOriginalFolder);
}

void ComparisonJob(ScanState& state, JobObserver& observer, const FolderJobSettings& settings) {
    FolderJob(state, observer, settings, JobPhase::kComparisonFolder);
}

void OriginalJob(ScanState& state, JobObserver& observer, ListedFolder list) {
    ListJob(state, observer, std::move(list), JobPhase::kOriginalFolder);
}

void ComparisonJob(ScanState& state, JobObserver& observer, ListedFolder list) {
    ListJob(state, observer, std::move(list), JobPhase::kComparisonFolder);
}

void MatchingJob(ScanState& state, JobObserver& observer) {
    state.SetJobDone(false);
    ClearPairs(state);
    observer.PhaseStarted(JobPhase::kMatching);
    DigestIndex index(state.ComparisonDigests);
    const std::vector<char> consumed = MatchRows(state, index, observer);
    DropMatched(state, consumed);
    observer.PhaseEnded(JobPhase::kMatching, ElapsedSeconds(state.JobStartMs));
    state.SetJobDone(true);
}

}  // namespace morvell
