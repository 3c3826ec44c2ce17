// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeControls.h"
#include "window/FolderClicks.h"

namespace morvell::test {

// The window's click logic over the in-memory controls, its continuations run by a manual loop.
struct ClickRig {
    // Runs the posted continuations until the run has ended; false if it never did.
    bool Finish() {
        return loop.RunUntil([this] { return !clicks.Running(); });
    }

    ScanState state;
    FakeControls controls;
    FakeInteraction interaction;
    ManualLoop loop;
    JobRunner runner{loop.Poster()};
    FolderClicks clicks{state, controls, interaction, runner};
};

}  // namespace morvell::test
