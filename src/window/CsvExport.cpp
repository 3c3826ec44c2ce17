// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CsvExport.h"

#include <langinfo.h>

#include <cstdio>
#include <ctime>

#include "digest/Digest.h"
#include "results/AtomicFile.h"
#include "window/Language.h"

namespace morvell {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A cell's text inside its quotes: a `"` of a file name is doubled so that it cannot end the field.
void AppendCellText(std::string& out, std::string_view cell) {
    // Most cells hold no quote: they go in whole, not a byte at a time.
    for (std::size_t quote = cell.find('"'); quote != std::string_view::npos;
         quote = cell.find('"')) {
        out += cell.substr(0, quote + 1);
        out += '"';
        cell.remove_prefix(quote + 1);
    }
    out += cell;
}

// First characters of a cell that a spreadsheet may read as the start of a formula (the tab and the
// carriage return for one that trims them off what follows): a file named `=HYPERLINK(...)` would
// otherwise run when the table is opened.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// A table cell's text inside its quotes. One that a spreadsheet would take as a formula gets a
// leading `'`: the cell then shows as text, the mark and the name after it.
void AppendTableCell(std::string& out, std::string_view cell) {
    if (!cell.empty() && kFormulaStarts.find(cell.front()) != std::string_view::npos) out += '\'';
    AppendCellText(out, cell);
}

// A line of the file's head: the caption and its text. A text holding a quote, a comma or a line
// break (a folder may be named so) would split the line or open a quoted field that swallows the
// rows after it; such a line is written as one quoted field. The line begins with its caption, so
// no folder name can make it a formula.
void AppendHeadLine(std::string& out, std::string_view caption, std::string_view text) {
    if (text.find_first_of("\",\r\n") == std::string_view::npos) {
        out += caption;
        out += text;
    } else {
        out += '"';
        AppendCellText(out, caption);
        AppendCellText(out, text);
        out += '"';
    }
    out += kLineEnd;
}

}  // namespace

std::string DateTimeText(DateTimeForm form, const std::tm& time, bool twelveHour) {
    int hour = time.tm_hour;
    if (twelveHour) {
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    char fields[6][16];
    const int values[6] = {time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, hour,
                           time.tm_min,         time.tm_sec};
    for (int i = 0; i < 6; ++i) {
        const int length =
            std::snprintf(fields[i], sizeof fields[i], i == 0 ? "%04d" : "%02d", values[i]);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof fields[i]) return {};
    }
    // The picture only places the fields: a translation can move them, never format them.
    return FillText(form == DateTimeForm::kLong ? Tr("CsvExport", "%1年%2月%3日 %4时%5分%6秒")
                                                : std::string("%1%2%3%4%5%6"),
                    {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
}

std::optional<std::tm> CurrentLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local)) return std::nullopt;
    return local;
}

bool TimeFormatIsTwelveHour(std::string_view timeFormat) {
    for (std::size_t i = 0; i < timeFormat.size(); ++i) {
        if (timeFormat[i] != '%') continue;
        ++i;
        // Flags, field width and the E/O modifiers may stand between % and the conversion.
        while (i < timeFormat.size() &&
               std::string_view("_-0^#").find(timeFormat[i]) != std::string_view::npos)
            ++i;
        while (i < timeFormat.size() && timeFormat[i] >= '0' && timeFormat[i] <= '9') ++i;
        if (i < timeFormat.size() && (timeFormat[i] == 'E' || timeFormat[i] == 'O')) ++i;
        if (i >= timeFormat.size()) break;
        switch (timeFormat[i]) {
            case 'I':
            case 'l':
            case 'r':
            case 'p':
            case 'P':
                return true;
            default:
                break;  // includes "%%"
        }
    }
    return false;
}

bool LocaleUsesTwelveHourClock() {
    const char* format = ::nl_langinfo(T_FMT);
    return format && TimeFormatIsTwelveHour(format);
}

std::string CsvFileName(const std::string& compactTimestamp) {
    return FillText(Tr("CsvExport", "%1_输出数据.csv"), {compactTimestamp});
}

Done WriteCsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                   std::string_view comparisonFolder, int rowCount, const CellReader& cell,
                   std::string_view longTimestamp, const ChunkWriter& write) {
    ChunkBuffer buffer(write);
    std::string& out = buffer.Text();
    out += Tr("CsvExport", "注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。");
    out += kLineEnd;
    out += kLineEnd;
    AppendHeadLine(out, Tr("CsvExport", "比对方式："), algorithmText);
    AppendHeadLine(out, Tr("CsvExport", "原始文件夹路径："), originalFolder);
    AppendHeadLine(out, Tr("CsvExport", "比对文件夹路径："), comparisonFolder);
    out += kLineEnd;
    const std::string titles[kColumnCount] = {
        Tr("CsvExport", " 序号"), Tr("CsvExport", " 原始文件名称"), Tr("CsvExport", " 比对值"),
        Tr("CsvExport", " 发现"), Tr("CsvExport", " 比对文件名称")};
    for (int column = 0; column < kColumnCount; ++column) {
        if (column > 0) out += ',';
        out += '"';
        AppendCellText(out, titles[column]);
        out += '"';
    }
    out += kLineEnd;
    // The first field is the row's position, not column 0 (the listing number, which has gaps
    // where files were dropped).
    for (int row = 0; row < rowCount; ++row) {
        out += '"';
        out += std::to_string(row + 1);
        for (int column = kNameColumn; column <= kMatchNamesColumn; ++column) {
            const std::string_view text = cell(row, column);
            if (text.empty()) continue;
            out += "\",\"";
            AppendTableCell(out, text);
        }
        out += '"';
        out += kLineEnd;
        if (Done passed = buffer.Pass(); !passed) return passed;
    }
    out += kLineEnd;
    out += kLineEnd;
    out += Tr("CsvExport", "保存时间：");
    out += longTimestamp;
    return buffer.Flush();
}

std::string CsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                     std::string_view comparisonFolder, int rowCount, const CellReader& cell,
                     std::string_view longTimestamp) {
    std::string bytes;
    // Appending to a string cannot fail.
    (void)WriteCsvBytes(algorithmText, originalFolder, comparisonFolder, rowCount, cell,
                        longTimestamp, [&bytes](std::string_view piece) {
                            bytes += piece;
                            return Done();
                        });
    return bytes;
}

std::string CsvBytes(std::string_view algorithmText, std::string_view originalFolder,
                     std::string_view comparisonFolder, const std::vector<TableRow>& rows,
                     std::string_view longTimestamp) {
    return CsvBytes(
        algorithmText, originalFolder, comparisonFolder, static_cast<int>(rows.size()),
        [&rows](int row, int column) -> std::string_view { return rows[row][column]; },
        longTimestamp);
}

ExportResult OnExportClick(ScanState& state, Controls& controls, Interaction& interaction,
                           const std::string& outputDirectory) {
    if (controls.RowCount() <= 0 || !state.IsJobDone()) return {};
    controls.SetText(control::kStatusLine, Tr("CsvExport", " 正在向程序目录保存当前表格数据"));

    // One reading of the clock serves both the file name and the time of saving, so they agree.
    const bool twelveHour = LocaleUsesTwelveHourClock();
    const std::optional<std::tm> now = CurrentLocalTime();
    const std::string longText = now ? DateTimeText(DateTimeForm::kLong, *now, twelveHour) : "";
    const std::string compactText =
        now ? DateTimeText(DateTimeForm::kCompact, *now, twelveHour) : "";

    // The algorithm the rows were digested with: 比对方式 may have been changed since.
    const std::string algorithm =
        !state.OriginalAlgorithm.empty()
            ? state.OriginalAlgorithm
            : std::string(AlgorithmItemText(AlgorithmAtIndex(interaction.AlgorithmIndex())));
    const std::string bytes = CsvBytes(
        algorithm, controls.Text(control::kOriginalPathBox),
        controls.Text(control::kComparisonPathBox), controls.RowCount(),
        [&controls, text = std::string()](int row, int column) mutable -> std::string_view {
            text = controls.Cell(row, column);
            return text;
        },
        longText);
    ExportResult result;
    result.path = JoinPath(outputDirectory, CsvFileName(compactText));
    const Done saved = WriteFileAtomically(result.path, bytes);
    // The file may not lie next to the program (an installed program saves into the user's
    // documents), so every outcome names it.
    const std::string title = MessageBoxTitle();
    if (!saved) {
        result.kind = ExportResult::Kind::kFailed;
        result.reason = saved.Why().Text();
        controls.SetText(control::kStatusLine, FillText(Tr("CsvExport", " 保存失败：%1（%2）"),
                                                        {result.reason, result.path}));
        interaction.MessageBox(FillText(Tr("CsvExport", "比对结果表单保存失败：%1（%2）"),
                                        {result.reason, result.path}),
                               kStyleOkExclamation, title);
        return result;
    }
    result.kind = ExportResult::Kind::kSaved;
    controls.SetText(
        control::kStatusLine,
        FillText(Tr("CsvExport", " 保存完毕，可使用Excel打开。（%1）"), {result.path}));
    interaction.MessageBox(
        FillText(Tr("CsvExport", "比对结果表单输出完毕，可使用Excel打开。（%1）"), {result.path}),
        kStyleOkInformation, title);
    return result;
}

}  // namespace morvell
