// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvell::fuzz {

using CsvRecord = std::vector<std::string>;

// Reads CSV text as RFC 4180 has it, with the line ends spreadsheet readers accept: fields split at
// commas, records at CR LF, CR or LF outside quotes; a field that begins with `"` runs to the next
// lone `"` and holds every byte up to it, `""` standing for one `"`. An empty line is a record of
// one empty field; the text's last record needs no line end. Nothing when the text breaks those
// rules: a `"` inside an unquoted field, anything but a comma or a line end after a closing quote,
// or a quote never closed.
std::optional<std::vector<CsvRecord>> ReadCsv(std::string_view text);

}  // namespace morvell::fuzz
