// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/FolderListing.h"
#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

// The algorithm a coreutils digest's length says, for the lengths only one algorithm has.
std::optional<DigestAlgorithm> AlgorithmOfLength(std::size_t length) {
    for (DigestAlgorithm algorithm : {kSha1, kSha256, kSha384, kSha512})
        if (DigestTextLength(algorithm) == length) return algorithm;
    return std::nullopt;
}

// Settles and checks the list's algorithm line by line: a tag line names its own, every line the
// same one; a coreutils list's first digest says it by its length, and the others must match it.
class LineAlgorithm {
  public:
    explicit LineAlgorithm(std::optional<DigestAlgorithm> asked) : asked_(asked) {}

    // Why the parsed line cannot be an entry of the list so far, if it cannot.
    std::optional<Failure> Check(const Line& line, const ParsedLine& parsed) {
        return parsed.algorithm ? CheckTag(line, *parsed.algorithm, parsed.digest.size())
                                : CheckCoreutils(line, parsed.digest.size());
    }
    std::optional<DigestAlgorithm> Settled() const {
        return settled_ ? std::optional(algorithm_) : std::nullopt;
    }

  private:
    std::optional<Failure> CheckTag(const Line& line, DigestAlgorithm word, std::size_t digits) {
        if (asked_ && word != *asked_)
            return LineFailure(
                line, "a " + Name(word) + " line, but " + Name(*asked_) + " was asked for");
        if (settled_ && word != algorithm_)
            return LineFailure(line, "a " + Name(word) + " line after " + Name(algorithm_) +
                                         " lines (lines of different algorithms)");
        Settle(word);
        if (digits != DigestTextLength(word)) return LineFailure(line, WrongLength(digits, word));
        return std::nullopt;
    }

    std::optional<Failure> CheckCoreutils(const Line& line, std::size_t digits) {
        if (length_ != 0) {
            if (digits == length_) return std::nullopt;
            return LineFailure(line, "a " + std::to_string(digits) +
                                         "-digit digest after lines of " + std::to_string(length_) +
                                         " (lines of different algorithms)");
        }
        // The first line: its length says the algorithm, but for the three of 32.
        if (asked_) {
            if (digits != DigestTextLength(*asked_))
                return LineFailure(line, WrongLength(digits, *asked_));
            Settle(*asked_);
        } else if (digits == 32) {
            return LineFailure(line,
                               "a 32-digit digest may be MD5, MD4 or MD2, and the list does not "
                               "say which",
                               FailureKind::kChoiceLeftOpen);
        } else {
            const auto algorithm = AlgorithmOfLength(digits);
            if (!algorithm)
                return LineFailure(line, "a " + std::to_string(digits) +
                                             "-digit digest is no known algorithm's (32, 40, 64, "
                                             "96 or 128 digits)");
            Settle(*algorithm);
        }
        length_ = digits;
        return std::nullopt;
    }

    void Settle(DigestAlgorithm algorithm) {
        algorithm_ = algorithm;
        settled_ = true;
    }

    std::optional<DigestAlgorithm> asked_;
    DigestAlgorithm algorithm_ = kMd5;
    bool settled_ = false;
    std::size_t length_ = 0;  // the digest length of the coreutils lines so far
};

}  // namespace

Outcome<DigestList> ReadDigestLines(Lines& lines, ListFormat format, LineParser parse,
                                    std::optional<DigestAlgorithm> asked, ListEntrySink& sink) {
    DigestList list;
    list.format = format;
    sink.Start(format, lines.EntryRoom());
    LineAlgorithm algorithm(asked);
    std::string room;  // an escaped line's name, unescaped
    Line line;
    while (lines.Next(line)) {
        if (Skipped(line)) continue;
        // Either parser has checked that the digest is hex.
        auto parsed = parse(line, room);
        if (!parsed) return parsed.Why();
        if (auto wrong = algorithm.Check(line, *parsed)) return *wrong;
        sink.Take(ListEntryView{0,
                                parsed->name,
                                -1,
                                parsed->digest,
                                line.number,
                                algorithm.Settled().value_or(kMd5),
                                {}});
    }
    // A list of no entries is of the algorithm asked for, if any.
    list.algorithm = algorithm.Settled().value_or(asked.value_or(list.algorithm));
    return list;
}

std::string DigestLinesText(const DigestList& list,
                            std::string (*line)(std::string_view digest, std::string_view name,
                                                DigestAlgorithm algorithm)) {
    std::string text;
    for (const ListEntry& entry : list.entries) {
        const bool escape = NeedsEscape(entry.name);
        if (escape) text += '\\';
        text += line(LowerAscii(DigestOf(entry, list.algorithm)),
                     escape ? Escaped(entry.name) : entry.name, list.algorithm);
        text += '\n';
    }
    return text;
}

}  // namespace morvell::lists
