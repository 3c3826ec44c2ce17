// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "results/FolderRebuild.h"
#include "window/Controls.h"

namespace morvell {

// A short description of a status, in the window's language.
std::string MoveStatusText(MoveStatus status);

// " 重构完毕：已移动 <moved> 个文件，<notMoved> 个未移动"
std::string RebuildStatusText(const RebuildOutcome& outcome);

// The click of 名目重构. Does nothing at all before a matching run has found pairs or while a job
// runs.
void OnRebuildClick(ScanState& state, Controls& controls, Interaction& interaction);

}  // namespace morvell
