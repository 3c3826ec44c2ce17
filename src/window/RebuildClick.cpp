// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/RebuildClick.h"

#include "window/Language.h"

namespace morvell {

// Each enumerator has its own text. The switch has no default.
std::string MoveStatusText(MoveStatus status) {
    switch (status) {
        case MoveStatus::kMoved:
            return Tr("RebuildClick", "已移动");
        case MoveStatus::kNoOriginalFolder:
            return Tr("RebuildClick", "未选择原始文件夹");
        case MoveStatus::kNotUnderOriginalFolder:
            return Tr("RebuildClick", "原始文件不在原始文件夹内");
        case MoveStatus::kNoComparisonFolder:
            return Tr("RebuildClick", "未选择比对文件夹");
        case MoveStatus::kNotUnderComparisonFolder:
            return Tr("RebuildClick", "比对文件不在比对文件夹内");
        case MoveStatus::kOriginalMissing:
            return Tr("RebuildClick", "原始文件不存在");
        case MoveStatus::kComparisonMissing:
            return Tr("RebuildClick", "比对文件不存在");
        case MoveStatus::kChanged:
            return Tr("RebuildClick", "比对文件在计算后已改变");
        case MoveStatus::kTargetExists:
            return Tr("RebuildClick", "目标已存在");
        case MoveStatus::kUnsafeTarget:
            return Tr("RebuildClick", "目标路径中有符号链接");
        case MoveStatus::kInOriginalFolder:
            return Tr("RebuildClick", "比对文件在原始文件夹内");
        case MoveStatus::kLinkWouldMove:
            return Tr("RebuildClick", "符号链接移动后将指向别的文件");
        case MoveStatus::kFailed:
            return Tr("RebuildClick", "移动失败");
        case MoveStatus::kStopped:
            return Tr("RebuildClick", "移动前已停止");
    }
    // Reached only for a value outside the listed enumerators; it gives an empty text.
    return {};
}

std::string RebuildStatusText(const RebuildOutcome& outcome) {
    // %1 takes the moved count and %2 the count not moved; with 3 moved and 1 not, they become "3"
    // and "1".
    return FillText(Tr("RebuildClick", " 重构完毕：已移动 %1 个文件，%2 个未移动"),
                    {std::to_string(outcome.moved), std::to_string(outcome.notMoved)});
}

void OnRebuildClick(ScanState& state, Controls& controls, Interaction& interaction) {
    // Returns without any message before the first matching pair exists or while a job has not
    // signalled done.
    if (state.MatchedCount <= 0 || !state.IsJobDone()) return;
    // The plan uses the path boxes' texts as they stand at the click, not the folders of the last
    // run.
    const RebuildPlan plan = PlanRebuild(state, controls.Text(control::kOriginalPathBox),
                                         controls.Text(control::kComparisonPathBox));
    const RebuildOutcome outcome = ExecuteRebuild(plan);
    // The outcome is on the status line before the question is asked, so it stays there whatever
    // the answer is.
    controls.SetText(control::kStatusLine, RebuildStatusText(outcome));
    MessageBoxButton answer = interaction.MessageBox(
        Tr("RebuildClick", "目录结构与文件名称的重构已经完成，是否打开该目录查看？"),
        kStyleYesNoQuestion, MessageBoxTitle());
    // Without a comparison folder there is no folder the rebuild could have made.
    if (answer == MessageBoxButton::Yes && !plan.targetRoot.empty())
        interaction.OpenFolder(plan.targetRoot);
}

}  // namespace morvell
