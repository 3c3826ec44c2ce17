// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

#include "scan/ScanState.h"

namespace morvell {

// The files of the rows the last matching found no copy for, in table order: each by its real
// path relative to the original folder, byte for byte (not the table's display form). Read only
// while no job runs and the rows are the ones that matching went through
// (FolderClicks::RowsMatched); the views live as long as the state is not changed.
std::vector<std::string_view> NamesWithoutCopy(const ScanState& state);

}  // namespace morvell
