// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "scan/FolderListing.h"
#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

// Drops every trailing CR, not only one, so "a\r\r" gives "a"; Next and FirstListLine keep this as
// a line's `bare` text beside the text itself.
std::string_view WithoutCrs(std::string_view text) {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// The shortest line an entry is read from, in any format: the shortest digest (32 digits), the two
// bytes that part it from the name, a name of one byte and the LF.
constexpr std::size_t kShortestEntryLine = 32 + 2 + 1 + 1;

// The name of an escaped line, or none when an escape is not one of "\\", "\n", "\r".
std::optional<std::string> Unescaped(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        // A backslash as the name's last byte starts an escape with nothing after it: "a\" moves
        // `i` past the end and the whole name is refused.
        if (++i == name.size()) return std::nullopt;
        switch (name[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// ---- lines

Lines::Lines(std::string_view bytes) : bytes_(bytes) {
    // A list is one of CR LF line ends when every LF in it has a CR before it.
    bool everyLfAfterCr = true;
    // Each LF is counted as a line end while it is checked; for "a\r\nb\n" the second LF has no CR
    // before it, so `crLf_` is false and `lineEnds_` is 2.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r') everyLfAfterCr = false;
        ++lineEnds_;
    }
    // A list with no LF at all is not taken as CR LF, so its one line keeps any CR in its text.
    crLf_ = everyLfAfterCr && lineEnds_ > 0;
}

Lines::Lines(std::string head, ListSource& source, std::size_t size)
    : block_(std::move(head)), source_(&source), size_(size) {
    // Set in the body so that `bytes_` views the string moved into `block_`, not the moved-from
    // argument.
    bytes_ = block_;
}

bool Lines::Refill() {
    if (!source_) return false;
    // The line begun so far goes to the block's front, and the rest of the block is read after it.
    const std::size_t kept = bytes_.size() - start_;
    // The source and target ranges can overlap when the kept part is longer than `start_`, which
    // memmove allows.
    if (kept > 0 && start_ > 0) std::memmove(block_.data(), block_.data() + start_, kept);
    // A line longer than the block: the block grows until it holds the line.
    if (kept == block_.size()) block_.resize(std::max<std::size_t>(block_.size() * 2, 1 << 16));
    std::size_t filled = kept;
    while (filled < block_.size()) {
        const std::size_t got = source_->Read(block_.data() + filled, block_.size() - filled);
        if (got == 0) {
            // After a zero read, `source_` is null, so each later Refill returns false at once.
            source_ = nullptr;  // the end: nothing more is asked for
            break;
        }
        filled += got;
    }
    bytes_ = std::string_view(block_.data(), filled);
    start_ = 0;
    // True only when bytes came after the kept line; false tells Next that nothing is left.
    return filled > kept;
}

bool Lines::Next(Line& line) {
    // A list read whole has no source, so once its lines are taken Refill fails and Next stops.
    if (start_ >= bytes_.size() && !Refill()) return false;
    std::size_t end = bytes_.find('\n', start_);
    while (end == std::string_view::npos && source_) {
        const std::size_t searched = bytes_.size() - start_;
        if (!Refill()) break;
        // The search resumes where the kept bytes end after the move to the front, so bytes
        // already searched are not searched again.
        end = bytes_.find('\n', searched);
    }
    line.number = number_++;
    // A last line with no LF is `cut`; LineFailure then says the list ends inside it.
    line.cut = end == std::string_view::npos;
    line.text = bytes_.substr(start_, line.cut ? std::string_view::npos : end - start_);
    // Only in a CR LF list, and only one CR: the text keeps any other CRs, while `bare` drops them
    // all.
    if (crLf_ && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    line.bare = WithoutCrs(line.text);
    start_ = line.cut ? bytes_.size() : end + 1;
    return true;
}

std::size_t Lines::EntryRoom() const {
    // In blocks the line count is not known, so room comes from `size`: 1 MiB gives 1048576 / 36 +
    // 1 = 29128 entries. Read whole, it is the smaller of the LF count and what the bytes could
    // hold, plus one for a last line without LF.
    if (!block_.empty() || source_) return size_ / kShortestEntryLine + 1;
    return std::min(lineEnds_, bytes_.size() / kShortestEntryLine) + 1;
}

std::optional<Line> FirstListLine(std::string_view bytes) {
    Line line;
    // Skipped lines still count, so the line returned, and any failure naming it, has its number
    // as it stands in the list.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        ++line.number;
        line.cut = end == std::string_view::npos;
        line.text = bytes.substr(start, line.cut ? std::string_view::npos : end - start);
        line.bare = WithoutCrs(line.text);
        if (!Skipped(line)) return line;
        start = line.cut ? bytes.size() : end + 1;
    }
    return std::nullopt;
}

Failure LineFailure(const Line& line, const std::string& what, FailureKind kind) {
    std::string text = "line " + std::to_string(line.number) + ": " + what;
    if (line.cut) text += " (the list ends in the middle of this line)";
    return Failure(0, std::move(text), kind);
}

bool Skipped(const Line& line) {
    // A line of only CRs counts as empty, because `bare` drops them.
    return line.bare.empty() || line.bare.front() == '#';
}

// ---- texts

std::optional<std::int64_t> Decimal(std::string_view text) {
    // Nineteen digits stay below 2^64, so the sum cannot overflow; the check after it refuses
    // values past the int64 limit, such as "9999999999999999999". Signs and spaces are refused.
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string Name(DigestAlgorithm algorithm) {
    return std::string(AlgorithmItemText(algorithm));
}

std::string WrongLength(std::size_t digits, DigestAlgorithm algorithm) {
    return "a " + std::to_string(digits) + "-digit digest, but " + Name(algorithm) + " has " +
           std::to_string(DigestTextLength(algorithm));
}

std::string DigestOf(const ListEntry& entry, DigestAlgorithm algorithm) {
    // An entry with no digest is written with the digest of no bytes in `algorithm`.
    return entry.digest.empty() ? DigestBytes(std::string_view(), algorithm) : entry.digest;
}

bool NeedsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

// Unescaped reads each name this gives back as the same bytes.
std::string Escaped(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

Outcome<std::string_view> LineName(const Line& line, std::string_view name, bool escaped,
                                   std::string& room) {
    if (name.empty()) return LineFailure(line, "no file name");
    if (name.find('\0') != std::string_view::npos) return LineFailure(line, kNulInName);
    // An unescaped name is returned as a view into the line; an escaped one is made in `room`, and
    // its view is good only while `room` is unchanged.
    if (!escaped) return name;
    auto unescaped = Unescaped(name);
    if (!unescaped)
        return LineFailure(line,
                           "a malformed escape in the name (only \\\\, \\n and \\r are known)");
    room = std::move(*unescaped);
    return std::string_view(room);
}

// For codecs that limit neither the algorithm nor the names they carry.
bool AnyAlgorithm(DigestAlgorithm) {
    return true;
}

bool AnyName(std::string_view) {
    return true;
}

}  // namespace morvell::lists
