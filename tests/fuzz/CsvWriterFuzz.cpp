// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV writer: whatever bytes the cells and the two folder texts hold, a standard CSV reading of
// the written file gives back every record as it was meant: the folder lines whole, the header,
// one record per row with its position and its non-empty cells byte for byte, but for the `'` that
// stands before a cell beginning as a spreadsheet formula would.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CsvReader.h"
#include "FuzzCheck.h"
#include "digest/Digest.h"
#include "window/CsvExport.h"

using namespace morvell;

namespace {

// A cell as it is to be read back: after a `'` when it begins with `=`, `+`, `-`, `@`, a tab or a
// carriage return, else as it is.
std::string AsWritten(const std::string& cell) {
    const bool formulaLike =
        !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
    return formulaLike ? "'" + cell : cell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string algorithm(AlgorithmItemText(
        kAllAlgorithms[input.ConsumeIntegralInRange<std::size_t>(0, kAllAlgorithms.size() - 1)]));
    const std::string original = input.ConsumeRandomLengthString(256);
    const std::string comparison = input.ConsumeRandomLengthString(256);
    std::vector<TableRow> rows;
    while (input.remaining_bytes() > 0 && rows.size() < 64) {
        TableRow row;
        row[kNumberColumn] = std::to_string(rows.size() + 1);
        for (int column = kNameColumn; column <= kMatchNamesColumn; ++column)
            row[column] = input.ConsumeRandomLengthString(512);
        rows.push_back(std::move(row));
    }
    const std::string timestamp = "2024年01月02日 03时04分05秒";

    const std::string bytes = CsvBytes(algorithm, original, comparison, rows, timestamp);
    const auto records = fuzz::ReadCsv(bytes);
    FUZZ_CHECK(records.has_value());

    std::vector<fuzz::CsvRecord> expected = {
        {"注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。"},
        {""},
        {"比对方式：" + algorithm},
        {"原始文件夹路径：" + original},
        {"比对文件夹路径：" + comparison},
        {""},
        {" 序号", " 原始文件名称", " 比对值", " 发现", " 比对文件名称"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        fuzz::CsvRecord record{std::to_string(r + 1)};
        for (int column = kNameColumn; column <= kMatchNamesColumn; ++column)
            if (!rows[r][column].empty()) record.push_back(AsWritten(rows[r][column]));
        expected.push_back(std::move(record));
    }
    expected.push_back({""});
    expected.push_back({""});
    expected.push_back({"保存时间：" + timestamp});
    FUZZ_CHECK(*records == expected);
    return 0;
}
