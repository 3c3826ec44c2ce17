// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/Run.h"
#include "results/AtomicFile.h"
#include "results/FolderRebuild.h"
#include "scan/ScanState.h"
#include "window/CsvExport.h"

namespace morvell::cli {

// Everything the output formats show about one run: the table's rows are read from the run
// record, which must outlive the report.
struct Report {
    RunSettings settings;
    RunResult run;
    const ScanState* state = nullptr;
    int rows = 0;
    int matchedRows = 0;
    int unmatchedRows = 0;
    int pairs = 0;
    // Matches that are the original file itself, and matched rows that have no other match (no
    // copy: they count as missing for the exit status).
    int sameFileMatches = 0;
    int sameFileOnlyRows = 0;
};

Report MakeReport(const RunSettings& settings, RunResult run, const ScanState& state);

// "2 matches are the original file itself, not a copy; 1 row has no other match"
std::string SameFileText(const Report& report);

// Row `r`'s five cells, into `cells` (whose strings keep their room from row to row): with the
// files' real names for the table, or as the window's table shows them (each file's own name
// lower-cased) for the CSV.
enum class NameForm { kReal, kWindow };
void RowCells(const Report& report, std::size_t r, NameForm form, TableRow& cells);

// 0 when every original file found a match, 1 when some did not. A file of the original folder
// that could not be read, or lies in a subfolder that could not be read, has no row, but it found
// no match either; nor did one whose only matches are itself.
int ExitStatusFor(const Report& report);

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

// `bytes` made safe to print on a terminal: valid UTF-8, control characters shown as "?".
std::string TerminalText(std::string_view bytes);
// Columns a UTF-8 text takes on a terminal (East Asian wide characters take two).
int DisplayWidth(std::string_view utf8);

}  // namespace morvell::cli
