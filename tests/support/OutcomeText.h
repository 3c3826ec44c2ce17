// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "digest/Outcome.h"

namespace morvell::test {

// The failure's text, or "" when the step was done: what a test compares.
inline std::string ReasonOf(const Done& done) {
    return done ? std::string() : done.Why().Text();
}

// The text made, or "" when it could not be made.
inline std::string TextOr(const Outcome<std::string>& made) {
    return made ? *made : std::string();
}

}  // namespace morvell::test
