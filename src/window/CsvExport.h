// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/AtomicFile.h"
#include "scan/ScanState.h"
#include "window/Controls.h"

namespace morvell {

enum class DateTimeForm {
    kLong,     // 2021年09月05日 14时03分07秒, in the window's language
    kCompact,  // 20210905140307
};

// `time` in the given form. On a 12-hour clock the hour runs 01 to 12 with no morning or
// afternoon marker.
std::string DateTimeText(DateTimeForm form, const std::tm& time, bool twelveHour);

// The current local date and time to the second; nothing when it cannot be converted.
std::optional<std::tm> CurrentLocalTime();

// Whether a strftime time format writes the hour on a 12-hour clock (%I, %l, %r, %p or %P).
bool TimeFormatIsTwelveHour(std::string_view timeFormat);
// Whether the current LC_TIME locale formats time on a 12-hour clock. The program selects the
// user's locale with setlocale(LC_TIME, "") at start-up; the C locale is a 24-hour one.
bool LocaleUsesTwelveHourClock();

// "<compact timestamp>_输出数据.csv", in the window's language
std::string CsvFileName(const std::string& compactTimestamp);

// Reads the cell (row, column) of the result table, both from 0; the text is good until the next
// read, so that a million rows' cells are not each copied on their way out.
using CellReader = std::function<std::string_view(int row, int column)>;
using TableRow = std::array<std::string, kColumnCount>;

// The bytes of the result file, its captions in the window's language: the note, the algorithm, the
// two folders, the header, one line per row (its position, then the non-empty cells of columns 1 to
// 4, a `"` in a cell doubled, a cell beginning with `=`, `+`, `-`, `@`, a tab or a carriage return
// preceded by `'` so that spreadsheets show it as text), two empty lines and the time of saving. CR
// LF line ends, none after the last line.
std::string CsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                     std::string_view comparisonFolder, int rowCount, const CellReader& cell,
                     std::string_view longTimestamp);
// The same bytes handed to `write` piece by piece as they are made, never held whole.
Done WriteCsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                   std::string_view comparisonFolder, int rowCount, const CellReader& cell,
                   std::string_view longTimestamp, const ChunkWriter& write);
std::string CsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                     std::string_view comparisonFolder, const std::vector<TableRow>& rows,
                     std::string_view longTimestamp);

// What a click of 输出结果 did: nothing (an empty table, or no job has finished), the file saved,
// or the file that could not be saved and why.
struct ExportResult {
    enum class Kind { kIgnored, kSaved, kFailed };
    Kind kind = Kind::kIgnored;
    std::string path;    // the result file's full path, saved or not
    std::string reason;  // why it could not be saved (kFailed)
};

// The click of 输出结果: writes the table into a new file in `outputDirectory` and tells the user
// how that went, naming the file's full path. The file names the algorithm the rows were digested
// with (state.OriginalAlgorithm; the selected one only when no job recorded it). Does nothing at
// all while the table is empty or no job has finished.
ExportResult OnExportClick(ScanState& state, Controls& controls, Interaction& interaction,
                           const std::string& outputDirectory);

}  // namespace morvell
