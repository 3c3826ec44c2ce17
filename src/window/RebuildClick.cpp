#include "window/RebuildClick.h"

namespace morvell {

std::string MoveStatusText(MoveStatus status) {
    switch (status) {
        case MoveStatus::kMoved:
            return "已移动";
        case MoveStatus::kNoOriginalFolder:
            return "未选择原始文件夹";
        case MoveStatus::kNotUnderOriginalFolder:
            return "原始文件不在原始文件夹内";
        case MoveStatus::kNoComparisonFolder:
            return "未选择比对文件夹";
        case MoveStatus::kNotUnderComparisonFolder:
            return "比对文件不在比对文件夹内";
        case MoveStatus::kOriginalMissing:
            return "原始文件不存在";
        case MoveStatus::kComparisonMissing:
            return "比对文件不存在";
        case MoveStatus::kChanged:
            return "比对文件在计算后已改变";
        case MoveStatus::kTargetExists:
            return "目标已存在";
        case MoveStatus::kUnsafeTarget:
            return "目标路径中有符号链接";
        case MoveStatus::kInOriginalFolder:
            return "比对文件在原始文件夹内";
        case MoveStatus::kLinkWouldMove:
            return "符号链接移动后将指向别的文件";
        case MoveStatus::kFailed:
            return "移动失败";
        case MoveStatus::kStopped:
            return "移动前已停止";
    }
    return {};
}

std::string RebuildStatusText(const RebuildOutcome& outcome) {
    return " 重构完毕：已移动 " + std::to_string(outcome.moved) + " 个文件，" +
           std::to_string(outcome.notMoved) + " 个未移动";
}

void OnRebuildClick(ScanState& state, Controls& controls, Interaction& interaction) {
    if (state.MatchedCount <= 0 || !state.IsJobDone()) return;
    const RebuildPlan plan = PlanRebuild(state, controls.Text(control::kOriginalPathBox),
                                         controls.Text(control::kComparisonPathBox));
    const RebuildOutcome outcome = ExecuteRebuild(plan);
    controls.SetText(control::kStatusLine, RebuildStatusText(outcome));
    MessageBoxButton answer =
        interaction.MessageBox("目录结构与文件名称的重构已经完成，是否打开该目录查看？",
                               kStyleYesNoQuestion, std::string(kMessageBoxTitle));
    // Without a comparison folder there is no folder the rebuild could have made.
    if (answer == MessageBoxButton::Yes && !plan.targetRoot.empty())
        interaction.OpenFolder(plan.targetRoot);
}

}  // namespace morvell
