// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvReader.h"

namespace morvell::fuzz {

std::optional<std::vector<CsvRecord>> ReadCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    std::size_t i = 0;
    // Empty text still makes one record of one empty field, because the loop always pushes a field
    // before it looks for the end.
    const std::size_t n = text.size();
    // Skips one line end at `i`; false when none stands there.
    auto lineEnd = [&]() {
        // A lone CR and a CR LF pair each count as one line end.
        if (i < n && text[i] == '\r') {
            ++i;
            if (i < n && text[i] == '\n') ++i;
            return true;
        }
        if (i < n && text[i] == '\n') {
            ++i;
            return true;
        }
        return false;
    };
    for (;;) {
        // One field.
        field.clear();
        if (i < n && text[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n) return std::nullopt;  // never closed
                if (text[i] == '"') {
                    // A doubled quote inside a quoted field stands for one quote, so `"a""b"`
                    // reads as `a"b`.
                    if (i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // After the closing quote only a comma, a line end or the end of the text may follow,
            // so `"a"b` is rejected.
            if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') return std::nullopt;
        } else {
            while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') return std::nullopt;
                field += text[i++];
            }
        }
        record.push_back(field);
        // A trailing comma leaves `i` at the end with another pass to go, so `a,` reads as two
        // fields, `a` and an empty one.
        if (i < n && text[i] == ',') {
            ++i;
            continue;
        }
        records.push_back(std::move(record));
        record.clear();
        if (i >= n) return records;
        lineEnd();
        // Without this check, `a\n` would read as two records, the second one empty.
        if (i >= n) return records;  // a final line end starts no record
    }
}

}  // namespace morvell::fuzz
