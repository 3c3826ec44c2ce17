// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/MissingCopies.h"

namespace morvell {

std::vector<std::string_view> NamesWithoutCopy(const ScanState& state) {
    std::vector<std::string_view> names;
    // A row is a kept original file, in the order of OriginalPaths; the matching went through
    // every listed file, so each row has its range of taken entries.
    for (std::size_t row = 0; row < state.OriginalPaths.size(); ++row) {
        const auto [first, end] = state.TakenRange(row);
        if (first == end) names.push_back(state.OriginalName(row));
    }
    return names;
}

}  // namespace morvell
