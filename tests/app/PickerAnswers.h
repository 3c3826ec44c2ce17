// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <string>
#include <utility>

#include "Dialogs.h"

namespace morvell::test {

// Answers the window's folder picker with `folders`, one per call, in order; an exhausted list
// answers as a cancel would.
inline void AnswerFolderPicker(std::deque<std::string> folders) {
    SetFolderPicker(
        [folders = std::move(folders)](QWidget*, const QString&, const std::string&) mutable {
            if (folders.empty()) return std::string();
            std::string answer = std::move(folders.front());
            folders.pop_front();
            return answer;
        });
}

}  // namespace morvell::test
