// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Output.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "digest/Digest.h"
#include "scan/FolderListing.h"
#include "scan/lists/JsonNames.h"
#include "window/WindowTexts.h"

namespace morvell::cli {

using namespace std::string_view_literals;

namespace {

// Each move status has two words: a fixed key for JSON output and a sentence for the terminal.
struct StatusWords {
    const char* key;   // for JSON
    const char* text;  // for people
};

// kFailed, and any value the switch does not list, falls through to the "failed" words.
StatusWords Words(MoveStatus status) {
    switch (status) {
        case MoveStatus::kMoved:
            return {"moved", "moved"};
        case MoveStatus::kNoOriginalFolder:
            return {"no-original-folder", "no original folder"};
        case MoveStatus::kNotUnderOriginalFolder:
            return {"not-under-original-folder", "original file is not inside the original folder"};
        case MoveStatus::kNoComparisonFolder:
            return {"no-comparison-folder", "no comparison folder"};
        case MoveStatus::kNotUnderComparisonFolder:
            return {"not-under-comparison-folder",
                    "comparison file is not inside the comparison folder"};
        case MoveStatus::kOriginalMissing:
            return {"original-missing", "original file is gone"};
        case MoveStatus::kComparisonMissing:
            return {"comparison-missing", "comparison file is gone"};
        case MoveStatus::kChanged:
            return {"changed", "comparison file changed since it was digested"};
        case MoveStatus::kTargetExists:
            return {"target-exists", "target already exists"};
        case MoveStatus::kUnsafeTarget:
            return {"unsafe-target", "symbolic link in the target's path"};
        case MoveStatus::kInOriginalFolder:
            return {"in-original-folder", "comparison file lies inside the original folder"};
        case MoveStatus::kLinkWouldMove:
            return {"link-would-move", "symbolic link would name another file at the target"};
        case MoveStatus::kStopped:
            return {"stopped", "stopped before it was moved"};
        case MoveStatus::kFailed:
            break;
    }
    return {"failed", "move failed"};
}

// Plural(1, "file", "files") gives "1 file", and Plural(0, "file", "files") gives "0 files".
std::string Plural(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ", 3 files and 1 folder left out" when the filters left something out.
std::string LeftOutText(const SideCounts& counts) {
    // Once anything is left out, the file count is always shown. Example: 0 files and 2 folders
    // give ", 0 files and 2 folders left out".
    if (counts.leftOutFiles == 0 && counts.leftOutFolders == 0) return {};
    std::string text = ", " + Plural(static_cast<int>(counts.leftOutFiles), "file", "files");
    if (counts.leftOutFolders > 0)
        text += " and " + Plural(static_cast<int>(counts.leftOutFolders), "folder", "folders");
    return text + " left out";
}

// The unreadable-subfolders part is added only when there are any.
std::string SideLine(const char* label, const std::string& folder, const SideCounts& counts) {
    return std::string(label) + TerminalText(folder) + ": " +
           Plural(counts.found, "file", "files") + " found, " + std::to_string(counts.digested) +
           " digested, " + std::to_string(counts.empty) + " empty, " +
           std::to_string(counts.Unreadable()) + " unreadable" +
           (counts.unreadableFolders > 0
                ? ", " + Plural(counts.unreadableFolders, "subfolder", "subfolders") + " unreadable"
                : std::string()) +
           LeftOutText(counts) + "\n";
}

// ordered_json keeps insertion order, so the keys come out in the order written here.
nlohmann::ordered_json SideJson(const SideCounts& counts) {
    return {{"found", counts.found},
            {"digested", counts.digested},
            {"empty", counts.empty},
            {"unreadable", counts.Unreadable()},
            {"unreadableFolders", counts.unreadableFolders},
            {"leftOutFiles", counts.leftOutFiles},
            {"leftOutFolders", counts.leftOutFolders}};
}

// Bytes that every terminal shows as they are, one column each.
bool PrintableAscii(std::string_view bytes) {
    // Only bytes 0x20 to 0x7E pass; an empty string passes too.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
}

// One element of "rows" written straight into the output's text, as the JSON library dumps an
// object at that depth, names as PutName and PutNames put them: a million rows are not a million
// JSON objects built and dumped.
class RowJson {
  public:
    // The four-space indent and the six- and eight-space ones used below match what dump(2) writes
    // for an object inside "rows", so the rows spliced in by WriteJsonText line up with the frame.
    // The destructor closes the brace, so a row ends when its RowJson goes out of scope.
    explicit RowJson(std::string& text) : text_(text) { text_ += "    {"sv; }
    ~RowJson() { text_ += "\n    }"sv; }
    RowJson(const RowJson&) = delete;
    RowJson& operator=(const RowJson&) = delete;

    // 20 characters hold the largest std::uint64_t in decimal, so to_chars cannot run out of room.
    void Number(std::string_view key, std::uint64_t value) {
        Key(key);
        char digits[20];
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    void String(std::string_view key, std::string_view value) {
        Key(key);
        AppendJsonString(text_, value);
    }
    // A name that is not valid UTF-8 also gets a sibling key, `key` plus "Hex", holding its bytes
    // in hex.
    void Name(std::string_view key, std::string_view name) {
        String(key, name);
        if (!ValidUtf8(name)) String(std::string(key) + "Hex", BytesHex(name));
    }
    // The Hex array is written only if some name is invalid. It holds null for each valid name, so
    // its positions line up with the names array.
    void Names(std::string_view key, const std::vector<std::string_view>& names) {
        Key(key);
        Array(names.size(), [&](std::size_t i) { AppendJsonString(text_, names[i]); });
        if (std::all_of(names.begin(), names.end(), ValidUtf8)) return;
        Key(std::string(key) + "Hex");
        Array(names.size(), [&](std::size_t i) {
            if (ValidUtf8(names[i]))
                text_ += "null"sv;
            else
                AppendJsonString(text_, BytesHex(names[i]));
        });
    }

  private:
    // Writes a comma before every key except the object's first.
    void Key(std::string_view key) {
        text_ += first_ ? "\n      \""sv : ",\n      \""sv;
        first_ = false;
        text_ += key;
        text_ += "\": "sv;
    }
    // An empty array is written as "[]"; otherwise each element goes on its own line and the
    // closing bracket is indented to the key's depth.
    template <class Element>
    void Array(std::size_t count, const Element& element) {
        if (count == 0) {
            text_ += "[]"sv;
            return;
        }
        text_ += '[';
        for (std::size_t i = 0; i < count; ++i) {
            text_ += i == 0 ? "\n        "sv : ",\n        "sv;
            element(i);
        }
        text_ += "\n      ]"sv;
    }

    std::string& text_;
    bool first_ = true;
};

// One row as the JSON output's "rows" hold it: an original row, or shown kUnmatched a comparison
// file's name and digest.
// Its rooms (the digest's text, the names taken) are kept from row to row.
struct RowJsonRoom {
    std::string digest;
    std::vector<std::string_view> matched;
    std::vector<std::string_view> sameFile;
};
// In the kUnmatched view, `r` indexes the comparison files and only their name and digest are
// written. Otherwise `r` is an original row: its "position" is r + 1, followed by its number,
// name, digest and the names it took.
void AppendRowJson(std::string& text, const Report& report, std::size_t r, RowJsonRoom& room) {
    const ScanState& state = *report.state;
    RowJson item(text);
    if (report.shown == RowsShown::kUnmatched) {
        item.Name("name", state.ComparisonName(r));
        state.ComparisonDigests.TextInto(r, room.digest);
        item.String("digest", room.digest);
        return;
    }
    item.Number("position", r + 1);
    item.Number("number", static_cast<std::uint64_t>(state.OriginalNumbers[r]));
    item.Name("name", state.OriginalName(r));
    state.OriginalDigests.TextInto(r, room.digest);
    item.String("digest", room.digest);
    const auto [first, end] = state.TakenRange(r);
    std::vector<std::string_view>& matched = room.matched;
    std::vector<std::string_view>& sameFile = room.sameFile;
    matched.clear();
    sameFile.clear();
    for (std::size_t k = first; k < end; ++k) {
        matched.push_back(state.TakenNames[k]);
        // `sameFile` may be shorter than the taken names; a name past its end counts as not the
        // same file.
        if (k < report.run.sameFile.size() && report.run.sameFile[k])
            sameFile.push_back(state.TakenNames[k]);
    }
    item.Number("matches", matched.size());
    item.Names("matched", matched);
    if (!sameFile.empty()) item.Names("sameFile", sameFile);
    // MakeReport gives kSharedContent only to a row for which ContentTakenBy found a row, so the
    // dereference has a value here.
    if (report.standing[r] == Standing::kSharedContent)
        item.Number("duplicateOf", *ContentTakenBy(state, r) + 1);  // that row's position
}

}  // namespace

// Compares the name with RowsShownName of each of the four values, so parsing and naming cannot
// drift apart. An unknown name gives nullopt.
std::optional<RowsShown> RowsShownFromName(std::string_view name) {
    for (const RowsShown shown :
         {RowsShown::kAll, RowsShown::kMissing, RowsShown::kMatched, RowsShown::kUnmatched})
        if (name == RowsShownName(shown)) return shown;
    return std::nullopt;
}

std::string_view RowsShownName(RowsShown shown) {
    switch (shown) {
        case RowsShown::kMissing:
            return "missing";
        case RowsShown::kMatched:
            return "matched";
        case RowsShown::kUnmatched:
            return "unmatched";
        case RowsShown::kAll:
            break;
    }
    return "all";
}

// Binary search relies on ContentTakenEarlier being sorted by row. Only an exact row match returns
// its `takenBy` index.
std::optional<std::size_t> ContentTakenBy(const ScanState& state, std::size_t r) {
    const auto& shared = state.ContentTakenEarlier;
    const auto found = std::lower_bound(shared.begin(), shared.end(), r,
                                        [](const ScanState::SharedContent& entry, std::size_t row) {
                                            return static_cast<std::size_t>(entry.row) < row;
                                        });
    if (found == shared.end() || static_cast<std::size_t>(found->row) != r) return std::nullopt;
    return static_cast<std::size_t>(found->takenBy);
}

// Sets each original row's standing, counts the rows by standing, and fills `shownRows` for the
// chosen view.
Report MakeReport(const RunSettings& settings, RunResult run, const ScanState& state,
                  RowsShown shown) {
    Report report;
    report.settings = settings;
    report.run = std::move(run);
    report.state = &state;
    report.shown = shown;
    report.rows = static_cast<int>(state.OriginalPaths.size());
    report.standing.assign(state.OriginalPaths.size(), Standing::kMissing);
    const std::vector<char>& sameFile = report.run.sameFile;
    for (std::size_t r = 0; r < state.OriginalPaths.size(); ++r) {
        const auto [first, end] = state.TakenRange(r);
        if (first == end) {
            ++report.unmatchedRows;
            // Rows are in order: the row that took this content has its standing already.
            const std::optional<std::size_t> takenBy = ContentTakenBy(state, r);
            if (takenBy && report.standing[*takenBy] == Standing::kCopy) {
                report.standing[r] = Standing::kSharedContent;
                ++report.sharedContentRows;
            }
            continue;
        }
        ++report.matchedRows;
        std::size_t same = 0;
        // Sums the same-file flags over the row's taken names; names past the end of the flags
        // count as copies.
        for (std::size_t k = first; k < end && k < sameFile.size(); ++k) same += sameFile[k];
        report.sameFileMatches += static_cast<int>(same);
        // A row is kItselfOnly when every match is the file itself, as with 2 matches both
        // flagged, and kCopy when at least one match is not, as with 1 of 3 flagged.
        if (same == end - first) {
            ++report.sameFileOnlyRows;
            report.standing[r] = Standing::kItselfOnly;
        } else {
            report.standing[r] = Standing::kCopy;
        }
    }
    // Rows that matched only themselves count as missing, because no copy exists. kSharedContent
    // rows do not count.
    for (const Standing standing : report.standing)
        report.missingRows += standing == Standing::kMissing || standing == Standing::kItselfOnly;
    report.pairs = static_cast<int>(
        std::min(state.MatchedOriginalPaths.size(), state.MatchedComparisonPaths.size()));

    // kAll leaves `shownRows` empty, because ShownCount and ShownRow map it to every row directly.
    // kUnmatched lists the comparison indices from 0 up.
    if (shown == RowsShown::kMissing || shown == RowsShown::kMatched) {
        for (std::size_t r = 0; r < report.standing.size(); ++r) {
            const Standing standing = report.standing[r];
            const bool missing =
                standing == Standing::kMissing || standing == Standing::kItselfOnly;
            if (missing == (shown == RowsShown::kMissing))
                report.shownRows.push_back(static_cast<std::int32_t>(r));
        }
    } else if (shown == RowsShown::kUnmatched) {
        for (std::size_t c = 0; c < state.ComparisonPaths.size(); ++c)
            report.shownRows.push_back(static_cast<std::int32_t>(c));
    }
    return report;
}

std::size_t ShownCount(const Report& report) {
    return report.shown == RowsShown::kAll ? static_cast<std::size_t>(report.rows)
                                           : report.shownRows.size();
}

std::size_t ShownRow(const Report& report, std::size_t i) {
    return report.shown == RowsShown::kAll ? i : static_cast<std::size_t>(report.shownRows[i]);
}

std::string_view ShownName(const Report& report, std::size_t r) {
    return report.shown == RowsShown::kUnmatched ? report.state->ComparisonName(r)
                                                 : report.state->OriginalName(r);
}

// The cells are cleared but keep their capacity across rows. kReal appends the name's raw bytes,
// while the other form goes through AppendDisplayName. Taken names are joined with "|".
void RowCells(const Report& report, std::size_t r, NameForm form, TableRow& cells) {
    const ScanState& state = *report.state;
    const auto put = [form](std::string& cell, std::string_view name) {
        if (form == NameForm::kReal)
            cell += name;
        else
            AppendDisplayName(cell, name);
    };
    for (std::string& cell : cells) cell.clear();
    if (report.shown == RowsShown::kUnmatched) {
        put(cells[kNameColumn], state.ComparisonName(r));
        state.ComparisonDigests.TextInto(r, cells[kDigestColumn]);
        return;
    }
    cells[kNumberColumn] += std::to_string(state.OriginalNumbers[r]);
    put(cells[kNameColumn], state.OriginalName(r));
    state.OriginalDigests.TextInto(r, cells[kDigestColumn]);
    const auto [first, end] = state.TakenRange(r);
    // A row with no match leaves the count and matched-names cells empty.
    if (first == end) return;
    cells[kMatchCountColumn] += std::to_string(end - first);
    for (std::size_t k = first; k < end; ++k) {
        if (k > first) cells[kMatchNamesColumn] += '|';
        put(cells[kMatchNamesColumn], state.TakenNames[k]);
    }
}

// Example: 1 same-file match and 2 such rows read "1 match is the original file itself, not a
// copy; 2 rows have no other match".
std::string SameFileText(const Report& report) {
    const int matches = report.sameFileMatches;
    return Plural(matches, "match is", "matches are") + " the original file itself, not a copy; " +
           Plural(report.sameFileOnlyRows, "row has", "rows have") + " no other match";
}

// Content counts as missing if any row lacks a copy, or any original file or subfolder could not
// be read.
bool ContentMissing(const Report& report) {
    const SideCounts& original = report.run.original;
    return report.missingRows > 0 || original.Unreadable() > 0 || original.unreadableFolders > 0;
}

// When the original side came from a list, the plan is told the list's name as its source. With
// `dryRun`, the moves are only reported. The run's stop flag is passed on, so a stop also ends the
// rebuild.
RebuildReport Rebuild(const ScanState& state, const RunSettings& settings, bool dryRun) {
    RebuildReport report;
    report.dryRun = dryRun;
    OriginalSource source;
    if (settings.originalList) source = {false, settings.originalListName};
    const RebuildPlan plan = PlanRebuild(state, settings.original, settings.comparison, source);
    report.targetRoot = plan.targetRoot;
    report.refused = plan.refusedRoot;
    MoveOptions options;
    options.dryRun = dryRun;
    options.stop = state.Stop;
    RebuildOutcome outcome = ExecuteRebuild(plan, options);
    report.entries = std::move(outcome.reports);
    report.moved = outcome.moved;
    report.notMoved = outcome.notMoved;
    return report;
}

namespace {

std::string SharedContentText(const Report& report) {
    return Plural(report.sharedContentRows, "unmatched row has", "unmatched rows have") +
           " the content of an earlier row that found a copy, so it is present";
}

std::string MissingText(const Report& report) {
    return Plural(report.missingRows, "original file has", "original files have") +
           " no copy in the comparison";
}

// The kUnmatched view counts comparison files rather than rows, so its text is worded differently.
std::string ShownText(const Report& report) {
    const std::string count = std::to_string(ShownCount(report));
    switch (report.shown) {
        case RowsShown::kMissing:
            return count + " of the rows: those without a copy";
        case RowsShown::kMatched:
            return count + " of the rows: those with a copy";
        case RowsShown::kUnmatched:
            return Plural(static_cast<int>(ShownCount(report)), "comparison file",
                          "comparison files") +
                   " that no original row took";
        case RowsShown::kAll:
            break;
    }
    return "every row";
}

// The lines under the table: the settings, each side's counts, the matches and what is missing.
std::string TableTotals(const Report& report) {
    const RunSettings& settings = report.settings;
    std::string out =
        "Algorithm:   " + std::string(AlgorithmItemText(settings.algorithm)) +
        (settings.includeSubfolders ? ", subfolders included\n" : ", subfolders left out\n");
    out += SideLine("Original:    ", settings.original, report.run.original);
    out += SideLine("Comparison:  ", settings.comparison, report.run.comparison);
    out += "Matches:     " + std::to_string(report.matchedRows) + " of " +
           Plural(report.rows, "row", "rows") + " matched, " +
           std::to_string(report.unmatchedRows) + " unmatched, " +
           Plural(report.pairs, "pair", "pairs") + "\n";
    if (report.sameFileMatches > 0) out += "Same file:   " + SameFileText(report) + "\n";
    if (report.sharedContentRows > 0) out += "Duplicates:  " + SharedContentText(report) + "\n";
    out += "Missing:     " + MissingText(report) + "\n";
    if (report.shown != RowsShown::kAll) out += "Shown:       " + ShownText(report) + "\n";
    return out;
}

// A table cell as shown: its text (made in `scratch` when it needs changing) and its width.
struct ShownCell {
    std::string_view text;
    int width;
};
// Printable ASCII is returned as a view of the input, with its byte count as its width. Anything
// else is converted into `scratch`, so the returned view is valid only until the next call that
// uses the same scratch string.
ShownCell Shown(std::string_view bytes, std::string& scratch) {
    if (PrintableAscii(bytes)) return {bytes, static_cast<int>(bytes.size())};
    scratch = TerminalText(bytes);
    return {scratch, DisplayWidth(scratch)};
}

// Fewer rows are measured faster on one thread than a thread is started.
constexpr std::size_t kRowsWorthAThread = 10000;

// 0 gives 1, 9 gives 1, 10 gives 2, and 999 gives 3.
int DecimalWidth(std::size_t number) {
    int digits = 1;
    for (; number >= 10; number /= 10) ++digits;
    return digits;
}

// The widths of row r's cells (RowCells with real names, as Shown shows them), measured without
// making the cells where their texts are printable ASCII, as nearly every row's are.
void RowWidths(const Report& report, std::size_t r, std::array<int, kColumnCount>& widths,
               TableRow& cells, std::string& scratch) {
    const ScanState& state = *report.state;
    const auto widen = [&widths](int column, int width) {
        widths[column] = std::max(widths[column], width);
    };
    const auto digestWidth = [](const DigestColumn& digests, std::size_t i) {
        if (!digests.Has(i)) return 0;
        return static_cast<int>(digests.Width() * 2) + (digests.Composite(i) ? 1 : 0);
    };
    if (report.shown == RowsShown::kUnmatched) {
        widen(kNameColumn, Shown(state.ComparisonName(r), scratch).width);
        widen(kDigestColumn, digestWidth(state.ComparisonDigests, r));
        return;
    }
    const std::int32_t number = state.OriginalNumbers[r];
    // A negative number is measured from its to_string text, which includes the minus sign.
    widen(kNumberColumn, number < 0 ? static_cast<int>(std::to_string(number).size())
                                    : DecimalWidth(static_cast<std::size_t>(number)));
    widen(kNameColumn, Shown(state.OriginalName(r), scratch).width);
    widen(kDigestColumn, digestWidth(state.OriginalDigests, r));
    const auto [first, end] = state.TakenRange(r);
    if (first == end) return;
    widen(kMatchCountColumn, DecimalWidth(end - first));
    // Example: taken names "a" and "bc" give 1 separator plus 1 plus 2, for a width of 4.
    std::size_t joined = end - first - 1;  // the "|" between names
    for (std::size_t k = first; k < end; ++k) {
        const std::string_view name = state.TakenNames[k];
        // The first name that is not printable ASCII switches to building the whole joined cell,
        // because TerminalText can change the width of what is printed.
        if (!PrintableAscii(name)) {
            // Shown whole, as the cell of all the names is.
            RowCells(report, r, NameForm::kReal, cells);
            widen(kMatchNamesColumn, Shown(cells[kMatchNamesColumn], scratch).width);
            return;
        }
        joined += name.size();
    }
    widen(kMatchNamesColumn, static_cast<int>(joined));
}

// The widest cell of each column among the shown rows [first, end).
std::array<int, kColumnCount> RowsWidths(const Report& report, std::size_t first, std::size_t end) {
    // `i` counts shown rows; ShownRow maps each one to its row or comparison index.
    std::array<int, kColumnCount> widths{};
    TableRow cells;
    std::string scratch;
    for (std::size_t i = first; i < end; ++i)
        RowWidths(report, ShownRow(report, i), widths, cells, scratch);
    return widths;
}

// The table's column widths: no row's cells depend on another's, so the rows' second half is
// measured on a thread of its own while the first is measured here.
std::array<int, kColumnCount> ColumnWidths(const Report& report, const TableRow& header) {
    // Widths start at the header's. Each RowsWidths call has its own cells and scratch strings, so
    // the two halves share nothing but the report, which they only read.
    std::array<int, kColumnCount> widths{};
    std::string scratch;
    for (int c = 0; c < kColumnCount; ++c) widths[c] = Shown(header[c], scratch).width;
    const std::size_t rows = ShownCount(report);
    const std::size_t half = rows / 2;
    std::future<std::array<int, kColumnCount>> second;
    // A second thread is used only when each half has at least kRowsWorthAThread rows, that is,
    // from 20000 shown rows up.
    if (half >= kRowsWorthAThread) {
        try {
            second = std::async(std::launch::async, RowsWidths, std::cref(report), half, rows);
        } catch (const std::system_error&) {
            // No thread to be had: this one measures them all.
        }
    }
    const auto merge = [&widths](const std::array<int, kColumnCount>& more) {
        for (int c = 0; c < kColumnCount; ++c) widths[c] = std::max(widths[c], more[c]);
    };
    // With a thread running, this thread measures [0, half); otherwise it measures every row.
    // get() waits for the other half.
    merge(RowsWidths(report, 0, second.valid() ? half : rows));
    if (second.valid()) merge(second.get());
    return widths;
}

}  // namespace

// Each cell is padded to its column's width plus two spaces; the last column is not padded, and
// trailing spaces are trimmed. Example: in the kUnmatched view only the name and digest are
// filled, so the other three columns have width 0 and take no room.
Done WriteTableText(const Report& report, const ChunkWriter& write) {
    static const TableRow kHeader{"No.", "Original file", "Digest", "Matches", "Matched files"};
    static const TableRow kComparisonHeader{"", "Comparison file", "Digest", "", ""};
    const TableRow& header = report.shown == RowsShown::kUnmatched ? kComparisonHeader : kHeader;
    // Two passes over the rows, widths first; a cell is only copied when it needs changing.
    std::string scratch;
    auto shown = [&scratch](const std::string& bytes) { return Shown(bytes, scratch); };
    TableRow cells;
    auto eachLine = [&report, &cells, &header](auto&& use) {
        use(header);
        for (std::size_t i = 0; i < ShownCount(report); ++i) {
            RowCells(report, ShownRow(report, i), NameForm::kReal, cells);
            use(cells);
        }
    };

    const std::array<int, kColumnCount> widths = ColumnWidths(report, header);

    ChunkBuffer buffer(write);
    std::string& out = buffer.Text();
    Done written;
    eachLine([&](const TableRow& row) {
        if (!written) return;  // the writer failed: the rest is not made
        const std::size_t start = out.size();
        for (int c = 0; c < kColumnCount; ++c) {
            if (widths[c] == 0) continue;  // a column no row fills takes no room
            const ShownCell cell = shown(row[c]);
            out += cell.text;
            // `widths` holds the maximum width of each column, header included, so the padding
            // count is never negative.
            if (c + 1 < kColumnCount) out.append(widths[c] - cell.width + 2, ' ');
        }
        while (out.size() > start && out.back() == ' ') out.pop_back();
        out += '\n';
        written = buffer.Pass();
    });
    // A failed write returns before the totals are added, so no partial totals are written.
    if (!written) return written;
    out += "\n" + TableTotals(report);
    return buffer.Flush();
}

// The heading is the refusal if there was one, else the dry-run line, else the done line. A moved
// file shows "-> target"; any other status shows its text and any detail.
std::string RebuildText(const RebuildReport& rebuild) {
    std::string out;
    if (!rebuild.refused.empty())
        out += "Nothing rebuilt: " + TerminalText(rebuild.refused) + "\n";
    else if (rebuild.dryRun)
        out += "Dry run, nothing changed. Rebuilding into " + TerminalText(rebuild.targetRoot) +
               " would do this:\n";
    else
        out += "Rebuilt into " + TerminalText(rebuild.targetRoot) + ":\n";
    for (const MoveReport& entry : rebuild.entries) {
        const bool moved = entry.status == MoveStatus::kMoved;
        out += rebuild.dryRun ? (moved ? "  would move  " : "  would skip  ")
                              : (moved ? "  moved       " : "  not moved   ");
        out += TerminalText(entry.source);
        if (moved) {
            out += " -> " + TerminalText(entry.target) + "\n";
            continue;
        }
        out += ": ";
        out += Words(entry.status).text;
        if (!entry.detail.empty()) out += " (" + TerminalText(entry.detail) + ")";
        out += "\n";
    }
    out += std::string(rebuild.dryRun ? "Would move " : "Moved ") +
           Plural(rebuild.moved, "file", "files") + ", " + std::to_string(rebuild.notMoved) +
           " not moved.\n";
    return out;
}

namespace {

// The JSON output with an empty "rows": settings, rows, totals and the rebuild, in that order.
std::string JsonFrame(const Report& report, const RebuildReport* rebuild) {
    using json = nlohmann::ordered_json;
    const RunSettings& settings = report.settings;
    json document;
    json& shown = document["settings"];
    shown["algorithm"] = std::string(AlgorithmItemText(settings.algorithm));
    PutName(shown, "original", settings.original);
    PutName(shown, "comparison", settings.comparison);
    shown["subfolders"] = settings.includeSubfolders;
    shown["show"] = std::string(RowsShownName(report.shown));

    // The rows are written one by one into the text below, never held as one document: a
    // document of a million rows takes several times the memory of its text.
    document["rows"] = json::array();

    document["totals"] = {{"original", SideJson(report.run.original)},
                          {"comparison", SideJson(report.run.comparison)},
                          {"matchedRows", report.matchedRows},
                          {"unmatchedRows", report.unmatchedRows},
                          {"pairs", report.pairs},
                          {"sameFileMatches", report.sameFileMatches},
                          {"sameFileOnlyRows", report.sameFileOnlyRows},
                          {"sharedContentRows", report.sharedContentRows},
                          {"missingRows", report.missingRows},
                          {"unmatchedComparisonFiles", report.state->ComparisonPaths.size()}};

    if (rebuild) {
        json moves = json::array();
        for (const MoveReport& entry : rebuild->entries) {
            json item = json::object();
            PutName(item, "source", entry.source);
            PutName(item, "target", entry.target);
            item["status"] = Words(entry.status).key;
            if (!entry.detail.empty()) item["detail"] = entry.detail;
            moves.push_back(std::move(item));
        }
        json& rebuilt = document["rebuild"];
        rebuilt["dryRun"] = rebuild->dryRun;
        PutName(rebuilt, "targetRoot", rebuild->targetRoot);
        rebuilt["moved"] = rebuild->moved;
        rebuilt["notMoved"] = rebuild->notMoved;
        rebuilt["moves"] = std::move(moves);
        if (!rebuild->refused.empty()) rebuilt["refused"] = rebuild->refused;
    }
    // Texts other than names (a rebuild's detail or refusal, which may quote a name) need not be
    // UTF-8 either; JSON text must be, so such bytes become U+FFFD.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Dumps the frame and locates its empty "rows" array. The text is copied up to the "[" and a line
// break, each row is appended with ",\n" between rows, then the array is closed with "\n  ]" and
// the rest of the frame follows.
Done WriteJsonText(const Report& report, const RebuildReport* rebuild, const ChunkWriter& write) {
    const std::string frame = JsonFrame(report, rebuild);
    // The empty array stands where the rows go; no string holds it, its quotes being escaped there.
    static constexpr std::string_view kNoRows = "\n  \"rows\": []";
    const std::size_t at = frame.find(kNoRows);
    ChunkBuffer buffer(write);
    std::string& text = buffer.Text();
    // Without the place for the rows, they would be left out without a word: nothing is written.
    if (at == std::string::npos) return Failure(0, "the JSON output has no place for its rows");
    // With no rows to show, the frame's empty array is correct as it stands.
    if (ShownCount(report) == 0) {
        text = frame + "\n";
        return buffer.Flush();
    }
    // `at + kNoRows.size() - 1` stops just before the "]", so the open "[" is kept.
    text.append(frame, 0, at + kNoRows.size() - 1);
    text += '\n';
    RowJsonRoom room;
    for (std::size_t i = 0; i < ShownCount(report); ++i) {
        if (i > 0) text += ",\n"sv;
        AppendRowJson(text, report, ShownRow(report, i), room);
        // Each row is handed to the writer as it is made; the first failure is returned at once.
        if (Done passed = buffer.Pass(); !passed) return passed;
    }
    text += "\n  ]";
    text.append(frame, at + kNoRows.size());
    text += '\n';
    return buffer.Flush();
}

Done WriteCsvText(const Report& report, std::string_view longTimestamp, const ChunkWriter& write) {
    // The cells are asked for row by row, column by column: one row is rendered at a time.
    TableRow cells;
    // Rows are asked for in order, so one rendered row serves all its columns before the next row
    // is rendered. -1 is a row number no call uses, so the first call always renders.
    int rendered = -1;
    const CellReader cell = [&](int row, int column) -> std::string_view {
        if (row != rendered) {
            RowCells(report, ShownRow(report, static_cast<std::size_t>(row)), NameForm::kWindow,
                     cells);
            rendered = row;
        }
        return cells[static_cast<std::size_t>(column)];
    };
    return WriteCsvBytes(AlgorithmItemText(report.settings.algorithm), report.settings.original,
                         report.settings.comparison, static_cast<int>(ShownCount(report)), cell,
                         longTimestamp, write);
}

// Returns the first shown name that holds a line feed, or nullopt if none does.
std::optional<std::string_view> NameWithLineBreak(const Report& report) {
    for (std::size_t i = 0; i < ShownCount(report); ++i) {
        const std::string_view name = ShownName(report, ShownRow(report, i));
        if (name.find('\n') != std::string_view::npos) return name;
    }
    return std::nullopt;
}

// Each name is prefixed by the folder, with a slash added if the folder lacks one, and ended by
// `end`. Example: "/data" and "a/b" give "/data/a/b". An empty folder leaves the names as they
// are.
Done WritePathsText(const Report& report, std::string_view absoluteFolder, char end,
                    const ChunkWriter& write) {
    ChunkBuffer buffer(write);
    std::string& text = buffer.Text();
    for (std::size_t i = 0; i < ShownCount(report); ++i) {
        if (!absoluteFolder.empty()) {
            text += absoluteFolder;
            if (absoluteFolder.back() != '/') text += '/';
        }
        text += ShownName(report, ShownRow(report, i));
        text += end;
        if (Done passed = buffer.Pass(); !passed) return passed;
    }
    return buffer.Flush();
}

// After DisplayText, each byte below 0x20 and the byte 0x7F becomes "?". A 0xC2 byte followed by a
// byte below 0xA0 is a two-byte C1 control and becomes a single "?".
std::string TerminalText(std::string_view bytes) {
    // Most cells (numbers, digests, plain names) need no change: spare them the decoding.
    if (PrintableAscii(bytes)) return std::string(bytes);
    std::string text = DisplayText(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += '?';  // U+0080..U+009F: C1 controls, which some terminals obey
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Each decoded code point adds utf8proc_charwidth columns, which can be 0 or 2. An undecodable
// byte adds one column and decoding moves on by one byte.
int DisplayWidth(std::string_view utf8) {
    if (PrintableAscii(utf8)) return static_cast<int>(utf8.size());
    int width = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    auto left = static_cast<utf8proc_ssize_t>(utf8.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &cp);
        if (length <= 0) {  // not valid UTF-8 here: one column, as the replacement shows
            ++width;
            ++bytes;
            --left;
            continue;
        }
        width += utf8proc_charwidth(cp);
        bytes += length;
        left -= length;
    }
    return width;
}

}  // namespace morvell::cli
