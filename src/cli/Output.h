// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Run.h"
#include "results/AtomicFile.h"
#include "results/FolderRebuild.h"
#include "scan/ScanState.h"
#include "window/CsvExport.h"

namespace morvell::cli {

// Which rows an output holds: every original row (the window's table), the original files
// without a copy, those with one, or the comparison files that no original row took.
enum class RowsShown { kAll, kMissing, kMatched, kUnmatched };
std::optional<RowsShown> RowsShownFromName(std::string_view name);
std::string_view RowsShownName(RowsShown shown);

// Where an original row's content is in the comparison.
enum class Standing : unsigned char {
    kCopy,           // it took a copy
    kItselfOnly,     // its only matches are the original file itself
    kSharedContent,  // an earlier row with the same content took the copies
    kMissing,        // no comparison file has its content
};

// Everything the output formats show about one run: the table's rows are read from the run
// record, which must outlive the report.
struct Report {
    RunSettings settings;
    RunResult run;
    const ScanState* state = nullptr;
    RowsShown shown = RowsShown::kAll;
    int rows = 0;
    int matchedRows = 0;
    int unmatchedRows = 0;
    int pairs = 0;
    // Matches that are the original file itself, and matched rows that have no other match (no
    // copy: they count as missing for the exit status).
    int sameFileMatches = 0;
    int sameFileOnlyRows = 0;
    // Unmatched rows whose content an earlier row took with a copy: not missing.
    int sharedContentRows = 0;
    // Original rows whose content has no copy in the comparison.
    int missingRows = 0;
    std::vector<Standing> standing;  // by row
    // The rows the output holds, by index into the original rows (or, shown kUnmatched, into the
    // comparison files left after matching); empty when every original row is shown.
    std::vector<std::int32_t> shownRows;
};

Report MakeReport(const RunSettings& settings, RunResult run, const ScanState& state,
                  RowsShown shown = RowsShown::kAll);

// How many rows the output holds, and the index of its i-th.
std::size_t ShownCount(const Report& report);
std::size_t ShownRow(const Report& report, std::size_t i);

// The earlier row (from 0) that took the content of unmatched row `r`, if one did.
std::optional<std::size_t> ContentTakenBy(const ScanState& state, std::size_t r);

// "2 matches are the original file itself, not a copy; 1 row has no other match"
std::string SameFileText(const Report& report);

// Row `r`'s five cells, into `cells` (whose strings keep their room from row to row): with the
// files' real names for the table, or as the window's table shows them (each file's own name
// lower-cased) for the CSV. Shown kUnmatched, `r` is a comparison file's: its name and digest.
enum class NameForm { kReal, kWindow };
void RowCells(const Report& report, std::size_t r, NameForm form, TableRow& cells);

// Whether the content of some original file is not in the comparison. A file of the original
// folder that could not be read, or lies in a subfolder that could not be read, has no row, but it
// found no copy either; nor did one whose only matches are itself. A row whose content an earlier
// row took is not missing.
bool ContentMissing(const Report& report);

// What the folder rebuild did, or would do.
struct RebuildReport {
    bool dryRun = false;
    std::string targetRoot;
    std::string refused;  // why no tree was rebuilt at all; empty when the root was sound
    // One entry per recorded pair, in pair order. In a dry run kMoved means "would be moved".
    std::vector<MoveReport> entries;
    int moved = 0;
    int notMoved = 0;
};

// Rebuilds the original folder's tree from the matched comparison files with the safety rules of
// the window's 名目重构; a dry run only looks and changes nothing.
RebuildReport Rebuild(const ScanState& state, const RunSettings& settings, bool dryRun);

// The outputs are handed to `write` piece by piece as they are made: a table of a million rows is
// never held whole.
// Aligned text for a terminal: the table, then the totals.
Done WriteTableText(const Report& report, const ChunkWriter& write);
std::string RebuildText(const RebuildReport& rebuild);
// The settings, the rows and the totals (and the rebuild, when one was asked for) as JSON. Every
// name is the real one, with its exact bytes in hex beside it when it is not valid UTF-8 (PutName).
Done WriteJsonText(const Report& report, const RebuildReport* rebuild, const ChunkWriter& write);
// The bytes the window's CSV export writes for the same table (its display names).
Done WriteCsvText(const Report& report, std::string_view longTimestamp, const ChunkWriter& write);

// The real paths of the rows shown, relative to their folder or joined to `absoluteFolder` when
// it is not empty, each ended by `end` ('\n' or NUL).
Done WritePathsText(const Report& report, std::string_view absoluteFolder, char end,
                    const ChunkWriter& write);
// The first shown row's name that holds a line break, which a line-ended list cannot give back.
std::optional<std::string_view> NameWithLineBreak(const Report& report);
// The name of shown row `r` relative to its folder, byte for byte.
std::string_view ShownName(const Report& report, std::size_t r);

// `bytes` made safe to print on a terminal: valid UTF-8, control characters shown as "?".
std::string TerminalText(std::string_view bytes);
// Columns a UTF-8 text takes on a terminal (East Asian wide characters take two).
int DisplayWidth(std::string_view utf8);

}  // namespace morvell::cli
